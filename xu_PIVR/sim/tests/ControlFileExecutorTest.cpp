// The simulated controller carrying out a drop box's update.xml in its
// partitions (here directories): what it does and what it refuses.
#include "ControlFileExecutor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

using namespace usbdisksim;

namespace {

const char* const kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n";
const char* const kFooter = "</QUARN_Update>\n\n";

std::string md5(const std::string& bytes) { return bytesDigest(bytes, "MD5").value(); }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A filecopy or fileappend element as the older method writes it.
std::string copyElement(int order, const std::string& mode, const std::string& hash, const std::string& source,
                        const std::string& destination, const std::string& algorithm = "MD5") {
    return "\t<File order=\"" + std::to_string(order) + "\"><Hash>" + hash + "</Hash><Source>" + source +
           "</Source><Destination>" + destination + "</Destination><Mode>" + mode + "</Mode><Algorithm>" +
           algorithm + "</Algorithm>\n</File>\n";
}

std::string folderElement(int order, const std::string& mode, const std::string& destination) {
    const bool oneLine = mode == "dirmake";
    return "\t<File order=\"" + std::to_string(order) + "\"><Hash></Hash><Destination>" + destination +
           "</Destination>" + (oneLine ? "" : "\n") + "<Mode>" + mode + "</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n";
}

std::string moveElement(int order, const std::string& from, const std::string& to) {
    return "\t<File order=\"" + std::to_string(order) + "\"><Hash></Hash><SourceQUARN>" + from +
           "</SourceQUARN>\n<Destination>" + to + "</Destination><Mode>dirmove</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n";
}

class ControlFileExecutorTest : public ::testing::Test {
protected:
    testsupport::ScratchDir dropBox, qrn022;
    DirectoryPartitions partitions;
    std::string attached;  // a partition the check refuses
    ControlFileExecutor executor{partitions, "SECUPD", [this](const std::string& partition) {
                                     if (partition != "QRN022") return std::string("no such partition");
                                     return partition == attached ? std::string("attached to the host") : std::string();
                                 }};
    std::vector<std::string> events;

    void SetUp() override {
        partitions.setDirectory("SECUPD", dropBox.path());
        partitions.setDirectory("QRN022", qrn022.path());
    }
    void put(const testsupport::ScratchDir& dir, const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(path)).parent_path());
        dir.write(path, content);
    }
    // The files of QRN022: "path size md5".
    std::vector<std::string> qrn022Files() {
        std::vector<PartitionFile> files;
        std::string error;
        EXPECT_TRUE(partitions.list("QRN022", files, error)) << error;
        std::vector<std::string> out;
        for (const PartitionFile& f : files) out.push_back(f.path + " " + std::to_string(f.size) + " " + f.md5);
        return out;
    }
    bool run(const std::string& entries) { return executor.carryOut(kHeader + entries + kFooter, events); }
};

TEST_F(ControlFileExecutorTest, RotatesTheFoldersAndCopiesThePackageWithItsChunks) {
    put(qrn022, "12345/current/package.xml", "old package");
    put(qrn022, "12345/current/fw.bin", "old image");
    put(qrn022, "12345/previous/package.xml", "older package");
    put(dropBox, "12345/current/package.xml", "new package");
    put(dropBox, "FileChunk0", "first half ");
    const std::string chunks = run(folderElement(1, "dirmake", "qrn022/12345") +
                                   folderElement(2, "dirdelete", "qrn022/12345/previous") +
                                   moveElement(3, "qrn022/12345/current", "qrn022/12345/previous") +
                                   folderElement(4, "dirmake", "qrn022/12345/current") +
                                   copyElement(5, "filecopy", md5("new package"), "12345/current/package.xml",
                                               "qrn022/12345/current/package.xml") +
                                   copyElement(5, "filecopy", md5("first half "), "FileChunk0",
                                               "qrn022/12345/current/fw.bin"))
                                   ? "pass 1 done"
                                   : events.back();
    ASSERT_EQ(chunks, "pass 1 done");
    // The next pass appends the second chunk.
    put(dropBox, "FileChunk1", "second half");
    ASSERT_TRUE(run(copyElement(5, "fileappend", md5("second half"), "FileChunk1", "qrn022/12345/current/fw.bin")))
        << events.back();
    EXPECT_EQ(qrn022Files(), (std::vector<std::string>{
                                 "12345/current/fw.bin 22 " + md5("first half second half"),
                                 "12345/current/package.xml 11 " + md5("new package"),
                                 "12345/previous/fw.bin 9 " + md5("old image"),
                                 "12345/previous/package.xml 11 " + md5("old package"),
                             }));
    EXPECT_EQ(events.front(), "control dirmake QRN022/12345");
    EXPECT_EQ(events[2], "control dirmove QRN022/12345/current -> QRN022/12345/previous");
    EXPECT_EQ(events.back(), "control fileappend SECUPD/FileChunk1 -> QRN022/12345/current/fw.bin MD5 checked");
    EXPECT_EQ(executor.changedPartitions(), std::vector<std::string>{"QRN022"});
}

TEST_F(ControlFileExecutorTest, AFolderToReplaceMayBeMissingAndEachAlgorithmIsChecked) {
    put(dropBox, "a", "alpha");
    put(dropBox, "b", "beta");
    ASSERT_TRUE(run(folderElement(1, "dirdelete", "qrn022/12345/previous") +
                    folderElement(2, "dirmake", "qrn022/12345/current") +
                    copyElement(3, "filecopy", bytesDigest("alpha", "SHA256").value(), "a", "qrn022/12345/current/a",
                                "SHA256") +
                    copyElement(4, "filecopy", bytesDigest("beta", "SHA1").value(), "b", "qrn022/12345/current/b",
                                "SHA1")))
        << events.back();
    EXPECT_EQ(events.front(), "control dirdelete QRN022/12345/previous (not there)");
    EXPECT_EQ(qrn022Files().size(), 2u);
}

// The rotation to another vendor version makes the component's folder again.
TEST_F(ControlFileExecutorTest, AFolderMadeAgainIsAccepted) {
    ASSERT_TRUE(run(folderElement(1, "dirmake", "qrn022/12345/current") +
                    folderElement(2, "dirmake", "qrn022/12345/current")))
        << events.back();
    EXPECT_EQ(std::count(events.begin(), events.end(), "control dirmake QRN022/12345/current"), 2);
}

TEST_F(ControlFileExecutorTest, TaskFilesAreRecorded) {
    put(dropBox, "ssibinput.xml", "<task/>");
    ASSERT_TRUE(run("\t<File order=\"1\"><Hash>" + md5("<task/>") +
                    "</Hash><Source>ssibinput.xml</Source>\n<Mode>ssib</Mode>\n<Algorithm>MD5</Algorithm>\n</File>\n"))
        << events.back();
    EXPECT_EQ(executor.taskFiles(), std::vector<std::string>{"ssibinput.xml"});
}

TEST_F(ControlFileExecutorTest, ADamagedCopyIsLeftEmpty) {
    put(dropBox, "12345/current/fw.bin", "image");
    executor.setDamaged({"qrn022/12345/current/fw.bin"});
    ASSERT_TRUE(run(folderElement(1, "dirmake", "qrn022/12345/current") +
                    copyElement(2, "filecopy", md5("image"), "12345/current/fw.bin", "qrn022/12345/current/fw.bin")));
    EXPECT_EQ(qrn022Files(), std::vector<std::string>{"12345/current/fw.bin 0 " + md5("")});
}

// A controller whose FAT writer keeps 8.3 names only: what fits 8.3 is
// written in capitals, a longer name keeps its own.
TEST_F(ControlFileExecutorTest, ShortNamesAreWrittenInCapitals) {
    put(dropBox, "12345/current/package.xml", "package");
    put(dropBox, "12345/current/firmware_image.bin", "image");
    executor.setShortNames(true);
    ASSERT_TRUE(run(folderElement(1, "dirmake", "qrn022/12345/current") +
                    copyElement(2, "filecopy", md5("package"), "12345/current/package.xml",
                                "qrn022/12345/current/package.xml") +
                    copyElement(3, "filecopy", md5("image"), "12345/current/firmware_image.bin",
                                "qrn022/12345/current/firmware_image.bin") +
                    folderElement(4, "dirmake", "qrn022/12345/previous") +
                    moveElement(5, "qrn022/12345/CURRENT/PACKAGE.XML", "qrn022/12345/previous/package.xml")))
        << events.back();
    EXPECT_EQ(qrn022Files(), (std::vector<std::string>{"12345/CURRENT/firmware_image.bin 5 " + md5("image"),
                                                       "12345/PREVIOUS/PACKAGE.XML 7 " + md5("package")}));
    EXPECT_EQ(events[1], "control filecopy SECUPD/12345/current/package.xml -> QRN022/12345/CURRENT/PACKAGE.XML MD5 checked");
}

std::string queryElement(const std::string& mode, const std::string& hash = "") {
    const bool dependency = mode == "zcl_query_dependency";
    return "\t<File order=\"1\">\n" +
           (dependency ? "\t\t<Source>package.xml</Source>\n\t\t<Hash>" + hash + "</Hash>\n\t\t<Mode>" + mode
                       : "\t\t\t\t<Mode>" + mode) +
           "</Mode>\n\t\t<Algorithm>MD5</Algorithm>\n\t</File>\n";
}

TEST_F(ControlFileExecutorTest, QueriesAreAnsweredInTheDropBox) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    ZclScript script;
    script.replies["history"] = "scripted";
    script.noReply.push_back("event");
    executor.setZclScript(script);
    put(dropBox, "package.xml", "<package/>");
    struct Case {
        std::string element;
        std::optional<std::string> reply;  // none: no output.xml
    };
    const Case cases[] = {
        {queryElement("zcl_query_current_records"),
         declaration + "<ZclReply query=\"current\"><status>0</status></ZclReply>\n"},
        {queryElement("zcl_query_history_records"), std::string("scripted")},
        {queryElement("zcl_query_event_records"), std::nullopt},
        {queryElement("zcl_query_dependency", md5("<package/>")),
         declaration + "<ZclReply query=\"dependency\"><status>0</status></ZclReply>\n"},
        // Whatever the script says, a package that is not the one hashed fails.
        {queryElement("zcl_query_dependency", md5("other")),
         declaration + "<ZclReply query=\"dependency\"><status>1</status><message>package.xml MD5 " +
             md5("<package/>") + " is not the Hash " + md5("other") + "</message></ZclReply>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        put(dropBox, "output.xml", "earlier reply");
        ASSERT_TRUE(run(c.element)) << events.back();
        EXPECT_EQ(partitions.read("SECUPD", "output.xml"), c.reply);
    }
    EXPECT_TRUE(qrn022Files().empty());
}

struct Refusal {
    const char* name;
    std::string document;  // whole document; empty: kHeader + entries + kFooter
    std::string entries;
    std::string reason;
};

class ControlFileRefusalTest : public ControlFileExecutorTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ControlFileRefusalTest, RefusesAndKeepsWhatWentBefore) {
    put(dropBox, "x", "content");
    put(qrn022, "12345/current/kept", "kept");
    attached = "";
    const Refusal& r = GetParam();
    if (std::string(r.name) == "AttachedPartition") attached = "QRN022";
    const bool done = r.document.empty() ? run(r.entries) : executor.carryOut(r.document, events);
    EXPECT_FALSE(done);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "control refused: " + r.reason);
    EXPECT_EQ(qrn022Files(), std::vector<std::string>{"12345/current/kept 4 " + md5("kept")});
}

const std::string kGood = copyElement(1, "filecopy", md5("content"), "x", "qrn022/12345/current/x");

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFileRefusalTest,
    ::testing::Values(
        Refusal{"NotWellFormed", std::string(kHeader) + "\t<File order=\"1\"><Hash>a & b</Hash>\n" + kFooter, "",
                "not well-formed XML"},
        Refusal{"OtherRoot", "<?xml version=\"1.0\"?>\n<Update/>\n", "", "root element is not QUARN_Update"},
        Refusal{"DocumentType",
                "<?xml version=\"1.0\"?>\n<!DOCTYPE QUARN_Update [<!ENTITY e \"x\">]>\n<QUARN_Update/>\n", "",
                "a document type declaration"},
        Refusal{"TextBetweenFiles", "", "loose text" + kGood, "unexpected content in QUARN_Update"},
        Refusal{"OtherElement", "", "\t<Folder order=\"1\"/>\n", "element Folder is no File"},
        Refusal{"NoOrder", "", "\t<File><Mode>dirmake</Mode></File>\n", "File without a decimal order"},
        Refusal{"RepeatedChild", "",
                "\t<File order=\"1\"><Destination>qrn022/a</Destination><Destination>qrn022/b</Destination>"
                "<Mode>dirmake</Mode></File>\n",
                "File order=1: unexpected or repeated Destination"},
        Refusal{"NoMode", "", "\t<File order=\"1\"><Destination>qrn022/a</Destination></File>\n",
                "File order=1 without Mode"},
        Refusal{"UnknownMode", "", folderElement(1, "dircopy", "qrn022/12345/x"),
                "order=1 dircopy: an operation this controller does not carry out"},
        Refusal{"LeavesThePartition", "", copyElement(1, "filecopy", md5("content"), "x", "qrn022/12345/../../x"),
                "order=1 filecopy: bad Destination \"qrn022/12345/../../x\""},
        Refusal{"SourceLeavesTheDropBox", "", copyElement(1, "filecopy", md5("content"), "../x", "qrn022/12345/x"),
                "order=1 filecopy: bad Source \"../x\""},
        Refusal{"PartitionRootOnly", "", folderElement(1, "dirmake", "qrn022"),
                "order=1 dirmake: bad Destination \"qrn022\""},
        Refusal{"UnknownPartition", "", folderElement(1, "dirmake", "qrn023/12345"),
                "order=1 dirmake: QRN023: no such partition"},
        Refusal{"AttachedPartition", "", folderElement(1, "dirmake", "qrn022/12345"),
                "order=1 dirmake: QRN022: attached to the host"},
        Refusal{"HashDiffers", "", copyElement(2, "filecopy", md5("other"), "x", "qrn022/12345/current/y"),
                "order=2 filecopy: SECUPD/x MD5 " + md5("content") + " is not the Hash " + md5("other")},
        Refusal{"HashInCapitals", "",
                copyElement(1, "filecopy", upper(md5("content")), "x", "qrn022/12345/current/y"),
                "order=1 filecopy: SECUPD/x MD5 " + md5("content") + " is not the Hash " + upper(md5("content"))},
        Refusal{"UnknownAlgorithm", "", copyElement(1, "filecopy", md5("content"), "x", "qrn022/12345/y", "CRC"),
                "order=1 filecopy: no SECUPD/x to check with \"CRC\""},
        Refusal{"MissingSource", "", copyElement(1, "filecopy", md5("content"), "gone", "qrn022/12345/y"),
                "order=1 filecopy: no SECUPD/gone to check with \"MD5\""},
        Refusal{"AppendWithoutStart", "",
                copyElement(1, "fileappend", md5("content"), "x", "qrn022/12345/current/y"),
                "order=1 fileappend: nothing to append to at QRN022/12345/current/y"},
        Refusal{"DeleteOfNothing", "", folderElement(1, "filedelete", "qrn022/12345/current/none"),
                "order=1 filedelete: no QRN022/12345/current/none"},
        Refusal{"QueryWithADestination", "",
                "\t<File order=\"1\"><Destination>qrn022/a</Destination><Mode>zcl_query_current_records</Mode>"
                "<Algorithm>MD5</Algorithm></File>\n",
                "order=1 zcl_query_current_records: not the elements of a current query"},
        Refusal{"DependencyWithoutHash", "",
                "\t<File order=\"1\"><Source>package.xml</Source><Mode>zcl_query_dependency</Mode>"
                "<Algorithm>MD5</Algorithm></File>\n",
                "order=1 zcl_query_dependency: not the elements of a dependency query"},
        Refusal{"InventoryUpdate", "", "\t<File order=\"1\"><Mode>zcl_update_records</Mode></File>\n",
                "order=1 zcl_update_records: an operation this controller does not carry out"},
        Refusal{"MoveOntoAFolder", "", moveElement(1, "qrn022/12345/current", "qrn022/12345"),
                "order=1 dirmove: cannot move QRN022/12345/current to 12345"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(ControlFileExecutorTest, EntriesBeforeARefusalStayDone) {
    put(dropBox, "x", "content");
    EXPECT_FALSE(run(folderElement(1, "dirmake", "qrn022/12345/current") + kGood +
                     folderElement(2, "filedelete", "qrn022/12345/none")));
    EXPECT_EQ(qrn022Files(), std::vector<std::string>{"12345/current/x 7 " + md5("content")});
}

}  // namespace
