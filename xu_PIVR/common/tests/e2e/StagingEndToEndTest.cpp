// The older copy method in the simulated server, through the copy list
// directly: the drop box created, filled through the fusefat mount and handed
// to the store with the copy command each pass; the store checks update.xml's
// MD5 and carries it out in QRN022's image; the copies read back and
// verified; nothing left behind. The drop box's image keeps the last pass's
// files for the test to read.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FatImage.h"
#include "PartitionFiles.h"
#include "SimServerRun.h"

namespace {

// The server after its bmc and store lines.
const char* const kServer =
    "store-slot static 0 name=QRN001\n"
    "store-slot static 2 name=QRN022\n"
    "tool lsmod stdout=\"Module Size Used by\\nusb_storage 1 0\\nsg 1 0\\nipmi_si 1 0\\nipmi_devintf 1 0\\n"
    "ipmi_msghandler 1 2 ipmi_devintf,ipmi_si\\n\"\n"
    "file 98-secupdusb.rules text=\"# usb\\n\"\n"
    "file 00-secupd-zorv.rules text=\"# zorv\\n\"\n"
    "file lorpdebuglog text=\"\"\n"
    // The pauses of the attaches and mounts pass twenty times faster.
    "clock speed=20\n";

std::string golden(const std::string& name) {
    std::ifstream in(std::string(NVME_SOURCE_DIR) + "/xu_PIVR/common/tests/golden/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

simserver::RunResult stage(const std::string& store, const std::string& extra, const std::string& payload) {
    simserver::RunOptions options;
    options.binary = STAGING_PROBE;
    options.timeoutSeconds = 300;
    return simserver::runScenarioText("bmc ipmi0\n" + store + kServer + simserver::examplePackageLine() + "\n" + extra,
                                      {"older", payload}, options);
}

std::string md5Of(const std::string& bytes) { return ipmisim::bytesDigest(bytes, "MD5").value_or(""); }

std::string imageFile(const simserver::RunResult& r, const std::string& image, const std::string& path) {
    std::string content, error;
    EXPECT_TRUE(usbdisksim::readImageFile(r.workDir + "/usb/" + image, path, content, error)) << error;
    return content;
}

/// What a run left behind that it should not have: a mount, a link, a drop
/// box, a rule file.
std::vector<std::string> leftBehind(const simserver::RunResult& r) {
    std::vector<std::string> out;
    for (const char* prefix : {"usb left-mounted ", "usb dev-entry ", "store dynamic slot="})
        for (const std::string& l : simserver::linesStartingWith(r.endState, prefix)) out.push_back(l);
    for (const std::string& l : simserver::linesStartingWith(r.endState, "udev "))
        if (l.size() < 6 || l.compare(l.size() - 6, 6, " empty") != 0) out.push_back(l);
    return out;
}

TEST(StagingEndToEnd, OlderMethodCopiesThePackageIntoQrn022InOnePass) {
    simserver::RunResult r = stage("store generation=0x20\n", "file payload/fw.bin bytes=10240\n", "payload/fw.bin");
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
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store violations=")[0], "store violations=0");
}

}  // namespace
