// The component-id file and the task file: each category's layout against
// its golden file, where the files go and how they are queued, values with
// markup characters, and every failure code.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "MD5Wrapper.h"
#include "QuarnTestSupport.h"
#include "UpdRollbackWrapper.h"

using namespace quarntest;

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The attribute of the first element called element in a document; false
/// when the document is not well-formed or has no such element.
bool attributeOf(const std::string& document, const char* element, const char* attribute, std::string& value) {
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "file.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) return false;
    for (xmlNode* n = xmlDocGetRootElement(doc.get()); n != nullptr;) {
        if (n->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(n->name)) == element) {
            xmlChar* text = xmlGetProp(n, reinterpret_cast<const xmlChar*>(attribute));
            if (text == nullptr) return false;
            value = reinterpret_cast<const char*>(text);
            xmlFree(text);
            return true;
        }
        n = n->children != nullptr ? n->children : n->next != nullptr ? n->next : n->parent ? n->parent->next : nullptr;
    }
    return false;
}

class TaskFiles : public QuarnFixture {
protected:
    std::unique_ptr<UpdRollbackWrapper> wrapper;

    void SetUp() override {
        QuarnFixture::SetUp();
        writePackage(dir.path(), {"28897", "159"});
        wrapper.reset(new UpdRollbackWrapper());
        forget();
        startLog();
    }
    void TearDown() override {
        wrapper.reset();
        QuarnFixture::TearDown();
    }
    /// The copy list, one "mode source -> destination" text per entry.
    std::vector<std::string> queued() const {
        std::vector<std::string> out;
        for (const cfgEntry& e : wrapper->m_cfgEntries)
            out.push_back(std::string(exmlModeText(e.mode)) + " " + e.source + " -> " + e.destination);
        return out;
    }
};

struct CategoryCase {
    const char* category;
    const char* componentIdGolden;
    const char* taskGolden;
};

std::ostream& operator<<(std::ostream& out, const CategoryCase& c) { return out << c.category; }

class Categories : public TaskFiles, public testing::WithParamInterface<CategoryCase> {};

TEST_P(Categories, WriteTheirLayoutsAndQueueBothFiles) {
    const CategoryCase& c = GetParam();
    ASSERT_TRUE(wrapper->StartCopyFile());
    const std::string out = dir.file("out");
    std::filesystem::create_directories(out);
    EXPECT_EQ(wrapper->createComponentIdFile(c.category, "p", out), 0);
    EXPECT_EQ(wrapper->createSSIBUpdateFile("p", out, c.category), 0);
    EXPECT_EQ(readFile(out + "/159.xml"), golden(c.componentIdGolden));
    EXPECT_EQ(readFile(out + "/ssibinput.xml"), golden(c.taskGolden));
    EXPECT_EQ(queued(), (std::vector<std::string>{"filecopy " + out + "/159.xml -> qrn022/159/159.xml",
                                                  "ssib " + out + "/ssibinput.xml -> "}));
    md5wrapper md5;
    EXPECT_EQ(wrapper->m_cfgEntries[0].hash, md5.getHashFromFile(out + "/159.xml"));
    EXPECT_EQ(wrapper->m_cfgEntries[1].hash, md5.getHashFromFile(out + "/ssibinput.xml"));
}

INSTANTIATE_TEST_SUITE_P(Table, Categories,
                         testing::Values(CategoryCase{"BIOS", "componentid-BIOS.xml", "ssibinput-BIOS.xml"},
                                         CategoryCase{"CPLD", "componentid-CPLD.xml", "ssibinput-CPLD.xml"},
                                         CategoryCase{"PSU", "componentid-PSU.xml", "ssibinput-other.xml"},
                                         // Compared exactly: lower case is an unknown category.
                                         CategoryCase{"bios", "componentid-other.xml", "ssibinput-other.xml"}),
                         [](const testing::TestParamInfo<CategoryCase>& info) {
                             return std::string(info.param.category) == "bios" ? std::string("LowerCaseBios")
                                                                               : std::string(info.param.category);
                         });

TEST_F(TaskFiles, EmptyDirectoryIsTheWorkingDirectoryAndEmptyCategoryStaysEmpty) {
    ASSERT_TRUE(wrapper->StartCopyFile());
    EXPECT_EQ(wrapper->createComponentIdFile("", "p", ""), 0);
    EXPECT_EQ(wrapper->createSSIBUpdateFile("p", "", ""), 0);
    EXPECT_EQ(readFile(dir.file("159.xml")).rfind("<Wrapper name=\"\" filePathName=\"p\" d", 0), 0u);
    EXPECT_EQ(readFile(dir.file("ssibinput.xml")), golden("ssibinput-other.xml"));
    EXPECT_EQ(queued(), (std::vector<std::string>{"filecopy " + dir.file("159.xml") + " -> qrn022/159/159.xml",
                                                  "ssib " + dir.file("ssibinput.xml") + " -> "}));
}

TEST_F(TaskFiles, ValuesWithMarkupAreEscaped) {
    // The controller runs the command of the task file: a path with quotes
    // or markup must stay one attribute value.
    const std::string path = "c:\\fw\" reboot_type=\"9\" <x>&y";
    const std::string category = "B\"<&>'";
    ASSERT_TRUE(wrapper->StartCopyFile());
    EXPECT_EQ(wrapper->createComponentIdFile(category, path, ""), 0);
    EXPECT_EQ(wrapper->createSSIBUpdateFile(path, "", category), 0);
    const std::string idFile = readFile(dir.file("159.xml"));
    const std::string taskFile = readFile(dir.file("ssibinput.xml"));
    EXPECT_EQ(idFile.rfind("<Wrapper name=\"B&quot;&lt;&amp;&gt;&apos;\" filePathName=\"c:\\fw&quot; "
                                     "reboot_type=&quot;9&quot; &lt;x&gt;&amp;y\" digitalSignature=\"false\" ", 0),
              0u)
        << idFile;
    std::string value;
    ASSERT_TRUE(attributeOf(idFile, "Wrapper", "name", value));
    EXPECT_EQ(value, category);
    ASSERT_TRUE(attributeOf(idFile, "Wrapper", "filePathName", value));
    EXPECT_EQ(value, path);
    ASSERT_TRUE(attributeOf(taskFile, "Record", "cmd", value)) << taskFile;
    EXPECT_EQ(value, path + " /u frmw:\\159\\159.xml ramfs:\\output.xml");
    ASSERT_TRUE(attributeOf(taskFile, "Record", "reboot_type", value));
    EXPECT_EQ(value, "");
}

TEST_F(TaskFiles, CallingAgainOverwritesAndQueuesTheSameNames) {
    ASSERT_TRUE(wrapper->StartCopyFile());
    EXPECT_EQ(wrapper->createComponentIdFile("PSU", "p", ""), 0);
    EXPECT_EQ(wrapper->createSSIBUpdateFile("p", "", "PSU"), 0);
    EXPECT_EQ(wrapper->createComponentIdFile("BIOS", "p", ""), 0);
    EXPECT_EQ(wrapper->createSSIBUpdateFile("p", "", "BIOS"), 0);
    EXPECT_EQ(readFile(dir.file("159.xml")), golden("componentid-BIOS.xml"));
    EXPECT_EQ(readFile(dir.file("ssibinput.xml")), golden("ssibinput-BIOS.xml"));
    // The copy list takes a pair it holds already as queued.
    EXPECT_EQ(queued().size(), 2u);
}

class TaskFileFailures;

struct FailureCase {
    const char* name;
    std::function<void(TaskFileFailures&, std::string& directory)> arrange;
    bool copyOpen;
    int componentIdCode;
    int taskCode;
    bool written;
    std::vector<std::string> lines;  // the log's texts from the first of them on hold these
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

class TaskFileFailures : public TaskFiles, public testing::WithParamInterface<FailureCase> {
public:
    using QuarnFixture::dir;
    std::string gone;  // a working directory removed under the process
    void TearDown() override {
        if (!gone.empty()) {
            EXPECT_EQ(::chdir(dir.path().c_str()), 0);
        }
        TaskFiles::TearDown();
    }
};

TEST_P(TaskFileFailures, GiveTheirCodes) {
    const FailureCase& c = GetParam();
    std::string directory = dir.file("out");
    std::filesystem::create_directories(directory);
    c.arrange(*this, directory);
    if (c.copyOpen) {
        ASSERT_TRUE(wrapper->StartCopyFile());
    }
    EXPECT_EQ(wrapper->createComponentIdFile("BIOS", "p", directory), c.componentIdCode);
    EXPECT_EQ(wrapper->createSSIBUpdateFile("p", directory, "BIOS"), c.taskCode);
    const std::string where = directory.empty() ? dir.path() : directory;
    EXPECT_EQ(std::filesystem::exists(where + "/159.xml"), c.written);
    EXPECT_EQ(std::filesystem::exists(where + "/ssibinput.xml"), c.written);
    EXPECT_TRUE(wrapper->m_cfgEntries.empty());
    std::vector<std::string> texts = logTexts();
    for (const std::string& line : c.lines) EXPECT_EQ(std::count(texts.begin(), texts.end(), line), 1) << line;
    for (const LogLine& line : logLines()) {
        if (std::find(c.lines.begin(), c.lines.end(), line.text) != c.lines.end()) {
            EXPECT_EQ(line.source, "UpdRollbackWrapper");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TaskFileFailures,
    testing::Values(
        FailureCase{"NoPackage", [](TaskFileFailures& t, std::string&) { std::filesystem::remove(t.dir.file("package.xml")); },
                    true, PIVR_NOCOMPONENTID, PIVR_NOCOMPONENTID, false, {}},
        FailureCase{"NoWorkingDirectory",
                    [](TaskFileFailures& t, std::string& directory) {
                        directory.clear();
                        t.gone = t.dir.file("gone");
                        std::filesystem::create_directories(t.dir.file("gone"));
                        ASSERT_EQ(::chdir(t.dir.file("gone").c_str()), 0);
                        std::filesystem::remove(t.dir.file("gone"));
                    },
                    true, PIVR_NOWORKINGDIR, PIVR_NOWORKINGDIR, false, {}},
        FailureCase{"DirectoryCannotBeWritten",
                    [](TaskFileFailures&, std::string& directory) { directory += "/missing"; }, true,
                    PIVR_COMPIDFILEFAILED, PIVR_SSIBFILEFAILED, false, {}},
        FailureCase{"NoOpenCopy", [](TaskFileFailures&, std::string&) {}, false, PIVR_ADDFILEFAILED, PIVR_ADDFILEFAILED,
                    true,
                    {"Could not add component ID file to FileList", "Could not add SSIB file to FileList"}}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A file that cannot be written whole is not queued: the controller would
// take the short file, its digest taken over what it holds.
TEST_F(TaskFiles, AFileThatCannotBeWrittenWholeIsNotQueued) {
    const std::string full = "/dev/full";
    if (!std::filesystem::exists(full)) GTEST_SKIP() << "no " << full;
    std::filesystem::create_symlink(full, dir.file("159.xml"));
    std::filesystem::create_symlink(full, dir.file("ssibinput.xml"));
    ASSERT_TRUE(wrapper->StartCopyFile());
    EXPECT_EQ(wrapper->createComponentIdFile("BIOS", "p", dir.path()), PIVR_COMPIDFILEFAILED);
    EXPECT_EQ(wrapper->createSSIBUpdateFile("p", dir.path(), "BIOS"), PIVR_SSIBFILEFAILED);
    EXPECT_TRUE(wrapper->m_cfgEntries.empty());
    EXPECT_TRUE(logged("Could not write file " + dir.file("159.xml")));
    EXPECT_TRUE(logged("Could not write file " + dir.file("ssibinput.xml")));
}

TEST_F(TaskFiles, FailureLogLines) {
    std::filesystem::remove(dir.file("package.xml"));
    EXPECT_EQ(wrapper->createComponentIdFile("BIOS", "p", dir.path()), PIVR_NOCOMPONENTID);
    EXPECT_TRUE(logged("Could not get Component ID"));
    writePackage(dir.path(), {"159"});
    const std::string missing = dir.file("missing");
    EXPECT_EQ(wrapper->createComponentIdFile("BIOS", "p", missing), PIVR_COMPIDFILEFAILED);
    EXPECT_TRUE(logged("Could not open file " + missing + "/159.xml for writing"));
    EXPECT_EQ(wrapper->createSSIBUpdateFile("p", missing, "BIOS"), PIVR_SSIBFILEFAILED);
    EXPECT_TRUE(logged("Could not open file " + missing + "/ssibinput.xml for writing"));
}

}  // namespace
