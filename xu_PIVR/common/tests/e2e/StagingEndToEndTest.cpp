// The older copy method in the simulated server, through the copy list
// directly (and once as the update run stages it): the drop box created, filled through the fusefat mount and handed
// to the store with the copy command each pass; the store checks update.xml's
// MD5 and carries it out in QRN022's image; the copies read back and
// verified; nothing left behind. The drop box's image keeps the last pass's
// files for the test to read. The newer method fills the drop box once for
// the store's check of input_secupd.xml's SHA-256.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ControlFileExecutor.h"
#include "FatImage.h"
#include "PartitionFiles.h"
#include "SimServerRun.h"

namespace {

// The server after its bmc and store lines, with the debug logs on.
const std::string kServer = simserver::stagingHostLines() + "file lorpdebuglog text=\"\"\n";

std::string golden(const std::string& name) {
    std::ifstream in(std::string(NVME_SOURCE_DIR) + "/xu_PIVR/common/tests/golden/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

simserver::RunResult stage(const std::string& store, const std::string& extra,
                           const std::vector<std::string>& payloads, const std::string& method = "older-listed") {
    simserver::RunOptions options;
    options.binary = STAGING_PROBE;
    options.timeoutSeconds = 300;
    std::vector<std::string> args = {method};
    args.insert(args.end(), payloads.begin(), payloads.end());
    return simserver::runScenarioText("bmc ipmi0\n" + store + kServer + simserver::examplePackageLine() + "\n" + extra,
                                      args, options);
}

std::string md5Of(const std::string& bytes) { return usbdisksim::bytesDigest(bytes, "MD5").value_or(""); }

std::string imageFile(const simserver::RunResult& r, const std::string& image, const std::string& path) {
    std::string content, error;
    EXPECT_TRUE(usbdisksim::readImageFile(r.workDir + "/usb/" + image, path, content, error)) << error;
    return content;
}

TEST(StagingEndToEnd, OlderMethodCopiesThePackageIntoQrn022InOnePass) {
    simserver::RunResult r = stage("store generation=0x20\n", "file payload/fw.bin bytes=10240\n", {"payload/fw.bin"});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, "staged: ok=1 error=0\n") << r.endState;
    EXPECT_EQ(imageFile(r, "SECUPD.img", "/update.xml"), golden("e2e-update.xml"));
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store file "),
              (std::vector<std::string>{
                  "store file QRN022 100001/current/fw.bin size=10240 md5=" + md5Of(r.file("pkg/payload/fw.bin")),
                  "store file QRN022 100001/current/package.xml size=" +
                      std::to_string(r.file("pkg/package.xml").size()) + " md5=" + md5Of(r.file("pkg/package.xml")),
              }));
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store copy "),
              (std::vector<std::string>{"store copy #1 drop box dynamic=0x0001",
                                        "store copy #1 hash " + md5Of(golden("e2e-update.xml")) + " -> carried out"}));
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "ipmi ").size() > 0, true);
    EXPECT_EQ(simserver::leftBehind(r), std::vector<std::string>{});
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store violations=")[0], "store violations=0");
}

// As the update run stages it: QRN022 read for the rotation (a fresh
// install), the payload into both folders in one pass, the copies read
// back, and only then the descriptions in a pass of their own, whose control
// file names nothing else; QRN022 is attached only to be read.
TEST(StagingEndToEnd, OlderMethodAsTheRunCopiesTheDescriptionsAfterTheReadBack) {
    simserver::RunResult r = stage("store generation=0x20\n", "file payload/fw.bin bytes=10240\n", {"payload/fw.bin"},
                                   "older");
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, "staged: ok=1 error=0\n") << r.endState;
    const std::string package = r.file("pkg/package.xml"), payload = r.file("pkg/payload/fw.bin");
    std::vector<std::string> steps;
    for (const std::string& l : simserver::linesStartingWith(r.endState, "store "))
        if (l.compare(0, 13, "store attach ") == 0 || l.compare(0, 13, "store create ") == 0 ||
            (l.compare(0, 11, "store copy ") == 0 && l.find(" hash ") != std::string::npos))
            steps.push_back(l.substr(0, l.find(" hash ") != std::string::npos ? l.find(" hash ") : l.size()));
    EXPECT_EQ(steps, (std::vector<std::string>{"store attach static=0x0004 dynamic=0x0000",
                                               "store create name=SECUPD blocks=34 slot=0",
                                               "store attach static=0x0000 dynamic=0x0001", "store copy #1",
                                               "store attach static=0x0004 dynamic=0x0000",
                                               "store create name=SECUPD blocks=34 slot=0",
                                               "store attach static=0x0000 dynamic=0x0001", "store copy #2"}))
        << r.endState;
    // The second drop box's image.
    const std::string control = imageFile(r, "SECUPD.2.img", "/update.xml");
    EXPECT_EQ(control.find("fw.bin"), std::string::npos) << control;
    EXPECT_NE(control.find("<Destination>qrn022/100001/current/package.xml</Destination>"), std::string::npos);
    EXPECT_NE(control.find("<Destination>qrn022/100001/previous/package.xml</Destination>"), std::string::npos);
    auto line = [](const std::string& path, const std::string& bytes) {
        return "store file QRN022 100001/" + path + " size=" + std::to_string(bytes.size()) + " md5=" + md5Of(bytes);
    };
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store file "),
              (std::vector<std::string>{line("current/fw.bin", payload), line("current/package.xml", package),
                                        line("previous/fw.bin", payload), line("previous/package.xml", package)}));
    EXPECT_EQ(simserver::leftBehind(r), std::vector<std::string>{});
}

// The newer method's drop box holds the control file the update run writes
// (the same package and payload as the program's own run), the store's check
// of its SHA-256 passes, and the drop box is deleted.
TEST(StagingEndToEnd, NewerMethodFillsTheDropBoxOnceForTheHashCheck) {
    simserver::RunResult r = stage("store\n", "file payload/fw.bin bytes=10240\n", {"payload/fw.bin"}, "newer");
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, "staged: ok=1 error=0\n") << r.endState;
    EXPECT_EQ(imageFile(r, "SECUPD.img", "/input_secupd.xml"), golden("e2e-input_secupd.xml"));
    EXPECT_EQ(imageFile(r, "SECUPD.img", "/payload/fw.bin"), r.file("pkg/payload/fw.bin"));
    std::vector<std::string> store = simserver::linesStartingWith(r.endState, "store ");
    store.erase(store.begin(), std::find(store.begin(), store.end(), "store create name=SECUPD blocks=34 slot=0"));
    EXPECT_EQ(store, (std::vector<std::string>{
                         "store create name=SECUPD blocks=34 slot=0", "store attach static=0x0000 dynamic=0x0001",
                         "store detach static=0x0000 dynamic=0x0001", "store hash header gpg=0",
                         "store hash part characters=10", "store hash part characters=10",
                         "store hash part characters=10", "store hash part characters=10",
                         "store hash part characters=10", "store hash part characters=10",
                         "store hash part characters=4", "store poll hash check -> 0x00",
                         "store delete dynamic=0x0001", "store end handle=0x1234", "store violations=0"}));
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

// Servers older than GenTal take a drop box of at most 0x1D00000 bytes: a
// payload of 0x1C00001 bytes does not fit a pass and goes in two chunks,
// each pass handed over with its own copy command. The first chunk is the
// capacity less the reserve, 0x1C00000 bytes, and the drop box holds it
// beside package.xml and the control file.
TEST(StagingEndToEnd, OlderMethodChunksAPayloadLargerThanTheDropBox) {
    const unsigned size = 0x1C00001;
    simserver::RunResult r = stage("store generation=0x0\n",
                                   "store-image QRN022 size=33554432\n"
                                   "file payload/fw.bin bytes=" + std::to_string(size) + "\n",
                                   {"payload/fw.bin"});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, "staged: ok=1 error=0\n") << r.endState;
    const std::string payload = r.file("pkg/payload/fw.bin"), package = r.file("pkg/package.xml");
    ASSERT_EQ(payload.size(), size);
    // The first chunk takes the pass's space less the reserve, the second the rest.
    const std::string tail = payload.substr(0x1C00000);
    EXPECT_EQ(imageFile(r, "SECUPD.img", "/update.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n\t<File order=\"3\"><Hash>" + md5Of(tail) +
                  "</Hash><Source>FileChunk1</Source><Destination>qrn022/100001/current/fw.bin</Destination>"
                  "<Mode>fileappend</Mode><Algorithm>MD5</Algorithm>\n</File>\n</QUARN_Update>\n\n");
    EXPECT_EQ(imageFile(r, "SECUPD.img", "/FileChunk1"), tail);
    const std::vector<std::string> copies = simserver::linesStartingWith(r.endState, "store copy ");
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_EQ(copies[1].substr(copies[1].size() - 15), " -> carried out");
    EXPECT_EQ(copies[3].substr(copies[3].size() - 15), " -> carried out");
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store file "),
              (std::vector<std::string>{
                  "store file QRN022 100001/current/fw.bin size=" + std::to_string(size) + " md5=" + md5Of(payload),
                  "store file QRN022 100001/current/package.xml size=" + std::to_string(package.size()) +
                      " md5=" + md5Of(package),
              }));
    EXPECT_EQ(simserver::leftBehind(r), std::vector<std::string>{});
}

// Names a shell would run, quote or split, and names with markup: nothing
// runs (a shell would make "canary"), nothing lands outside the drop box,
// the control file stays well-formed and every file arrives under its name.
TEST(StagingEndToEnd, HostilePayloadNamesAreOnlyNames) {
    const std::vector<std::string> names = {"a b", "q'uote", "$(touch canary)", "x;touch canary",
                                            "-rf", "`touch canary`", "a&b", "..dots"};
    std::string files;
    std::vector<std::string> payloads;
    for (const std::string& n : names) {
        files += "file \"payload/" + n + "\" text=\"" + n + "\"\n";
        payloads.push_back("payload/" + n);
    }
    simserver::RunResult r = stage("store generation=0x20\n", files, payloads);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, "staged: ok=1 error=0\n");
    struct stat st;
    for (const char* where : {"/pkg/canary", "/tmp/canary", "/pkg/payload/canary"})
        EXPECT_NE(::stat((r.workDir + where).c_str(), &st), 0) << where;
    // What the program saw as /tmp holds nothing after the run.
    std::vector<std::string> tmp;
    for (const auto& e : std::filesystem::directory_iterator(r.workDir + "/tmp")) tmp.push_back(e.path().string());
    EXPECT_EQ(tmp, std::vector<std::string>{});
    std::vector<usbdisksim::ControlEntry> entries;
    std::string error;
    ASSERT_TRUE(usbdisksim::parseControlFile(imageFile(r, "SECUPD.img", "/update.xml"), entries, error)) << error;
    ASSERT_EQ(entries.size(), 3 + names.size());
    const std::vector<std::string> stored = simserver::linesStartingWith(r.endState, "store file ");
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(entries[3 + i].destination.value_or(""), "qrn022/100001/current/" + names[i]);
        const std::string line = "store file QRN022 100001/current/" + names[i] + " size=" +
                                 std::to_string(names[i].size()) + " md5=" + md5Of(names[i]);
        EXPECT_NE(std::find(stored.begin(), stored.end(), line), stored.end()) << line;
    }
    EXPECT_EQ(simserver::leftBehind(r), std::vector<std::string>{});
}

struct Failure {
    const char* name;
    std::string lines;
    const char* out;
    std::string payload = "payload/fw.bin";
};

std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.name; }

class StagingFailures : public testing::TestWithParam<Failure> {};

// Each failure gives its code and leaves no mount, link, rule or drop box.
TEST_P(StagingFailures, LeaveNothingBehind) {
    const Failure& f = GetParam();
    simserver::RunResult r = stage("store generation=0x20\n", "file payload/fw.bin bytes=1000\n" + f.lines,
                                   {f.payload});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, f.out);
    EXPECT_EQ(simserver::leftBehind(r), std::vector<std::string>{});
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store file "), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StagingFailures,
    testing::Values(Failure{"CheckFails", "store-copy fail-check=1\n", "staged: ok=0 error=24\n"},
                    Failure{"CopyCommandRefused", "store-fault cmd=0xa2 sub=0x09 call=5 cc=0x01\n",
                            "staged: ok=0 error=24\n"},
                    // Five attaches of 60 mount tries each, a second apart.
                    Failure{"MountFails", "usb-mount-fail SECUPD count=0\nclock speed=200\n", "staged: ok=0 error=27\n"},
                    // Five attaches of 60 disk-search passes each, 5 s apart (the
                    // session's time-out runs on this clock too: much faster,
                    // the runner's own work between passes would count past it).
                    Failure{"DiskNeverAppears", "store-disk-fault SECUPD no-disk count=0\nclock speed=200\n",
                            "staged: ok=0 error=27\n"},
                    // A FAT file system takes no line end and no double quote in a name.
                    Failure{"NameTheDropBoxCannotHold", "file \"payload/new\\nline\" text=x\n",
                            "staged: ok=0 error=27\n", "payload/new\nline"},
                    Failure{"QuoteTheDropBoxCannotHold", "file \"payload/d\\\"q\" text=x\n",
                            "staged: ok=0 error=27\n", "payload/d\"q"}),
    [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
