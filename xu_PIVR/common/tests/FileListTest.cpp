// The package file list: the single-command method's list whole, the older
// method's list as far as it comes before the rollback partition, payload
// files and folders, relative paths under both methods, and the path
// helpers. The package directory is a scratch directory that is also the
// working directory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "PlatformFakes.h"
#include "QuarnLog.h"
#include "QuarnTestSupport.h"
#include "UpdRollbackWrapper.h"

using namespace quarntest;

namespace {

// Digests of the three bytes "abc", the text that file() writes into a non-empty file. A test can
// therefore expect a fixed hash for the package, its signature and the payload alike; if file()
// wrote other bytes, both constants would have to change with it.
const char* const kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";
const char* const kSha256Abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

/// text with every "{D}" replaced by dir.
std::string withDir(std::string text, const std::string& dir) {
    // The search goes on behind the inserted directory, so a directory that itself held "{D}"
    // could not make the loop run for ever. Since exe ends in "/", "{D}payload/fw.bin" becomes a
    // clean path, while "{D}/package.xml" becomes one with a doubled slash.
    for (size_t at = text.find("{D}"); at != std::string::npos; at = text.find("{D}", at + dir.size()))
        text.replace(at, 3, dir);
    return text;
}

// Takes the list by value, so the expected texts inside a const test parameter stay as written and
// the caller gets a filled-in copy.
std::vector<std::string> withDir(std::vector<std::string> texts, const std::string& dir) {
    for (std::string& t : texts) t = withDir(t, dir);
    return texts;
}

// The one text form shared by copy list entries and file records, so both compare against the same
// kind of literal. An empty source leaves two blanks in a row: "dirmake  > /payload".
std::string describe(exmlMode mode, const std::string& source, const std::string& destination) {
    return std::string(exmlModeText(mode)) + " " + source + " > " + destination;
}

// Reads through the raw pointers without taking them over; the records still have to go through
// freeUpList afterwards.
std::vector<std::string> describe(const std::vector<fDetails*>& list) {
    std::vector<std::string> out;
    for (const fDetails* r : list) out.push_back(describe(r->copyMode, r->srcPath, r->dstPath));
    return out;
}

class FileList : public QuarnFixture {
protected:
    testsupport::ExeDirPlatform platform;
    // Keeps a pointer to platform, so it is declared after it and reset before it goes away.
    std::unique_ptr<testsupport::PlatformSeam> seam;
    std::unique_ptr<UpdRollbackWrapper> wrapper;
    // Owned by the test: filled by createFileList, addPayloadToFileList and addToList, and
    // released in TearDown, even when an assertion ended the test early.
    std::vector<fDetails*> records;
    std::string exe;  // the executable's directory, ending in "/"

    void SetUp() override {
        QuarnFixture::SetUp();
        exe = dir.path() + "/";
        platform.exeDir = exe;
        seam.reset(new testsupport::PlatformSeam(&platform));
        wrapper.reset(new UpdRollbackWrapper());
        forget();
    }
    void TearDown() override {
        wrapper->freeUpList(records);
        wrapper.reset();
        seam.reset();
        QuarnFixture::TearDown();
    }
    /// Creates a file of the package directory, with its folders; a name
    /// ending in "empty" is empty, any other holds "abc".
    void file(const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        const bool empty = name.size() >= 5 && name.compare(name.size() - 5, 5, "empty") == 0;
        dir.write(name, empty ? "" : "abc");
    }
    void folder(const std::string& name) { std::filesystem::create_directories(dir.file(name)); }
    /// The copy list, one text per entry.
    std::vector<std::string> queued() const {
        std::vector<std::string> out;
        for (const cfgEntry& e : wrapper->m_cfgEntries) out.push_back(describe(e.mode, e.source, e.destination));
        return out;
    }
};

// --- the single-command method -----------------------------------------------

class SingleCommandRun : public FileList, public testing::WithParamInterface<digestType> {};

// Runs once per digest with the same three files. The signature file exists in all three runs,
// which shows that the digest, not the file's presence, decides whether it is listed.
TEST_P(SingleCommandRun, QueuesTheFolderThePackageAndThePayload) {
    const digestType digest = GetParam();
    file("package.xml");
    file("package.xml.sign");
    file("payload/fw.bin");
    startLog();
    ASSERT_EQ(wrapper->addPayloadandPackageFiles({exe + "payload/fw.bin"}, true, false, "", digest), 0);

    // The folder entry has no source, hence the two blanks. The package path has a doubled slash
    // because "/package.xml" is put behind a directory that already ends in one.
    std::vector<std::string> expected = {"dirmake  > /payload", "filecopy {D}/package.xml > /payload/package.xml"};
    // The signature belongs between the package and the payload; queued() is compared in order, so
    // pushing it later would fail.
    if (digest == DIGEST_GPG) expected.push_back("filecopy {D}/package.xml.sign > /payload/package.xml.sign");
    expected.push_back("filecopy {D}payload/fw.bin > /payload/fw.bin");
    EXPECT_EQ(queued(), withDir(expected, exe));

    // GPG leaves the hash empty, since a signature file goes along instead.
    const std::string hash = digest == DIGEST_MD5 ? kMd5Abc : digest == DIGEST_SHA256 ? kSha256Abc : "";
    for (size_t i = 0; i < wrapper->m_cfgEntries.size(); ++i) {
        const cfgEntry& e = wrapper->m_cfgEntries[i];
        // Orders count from 1 while the index counts from 0: the folder has order 1, the package
        // order 2.
        EXPECT_EQ(e.order, static_cast<int>(i) + 1);
        // SHA-256 entries carry 2. MD5 and GPG entries both carry 1, so this field alone does not
        // tell those two apart.
        EXPECT_EQ(e.algorithm, digest == DIGEST_SHA256 ? 2 : 1);
        // The first entry makes a folder and has no content to hash; the others are files holding
        // "abc", so they share one digest.
        EXPECT_EQ(e.hash, i == 0 ? "" : hash);
    }
    // The list stays open for the staging.
    EXPECT_EQ(wrapper->m_copyState, 1);
    // These lines also fix the order of the steps: the copy list is opened before the directory is
    // determined and the files are collected.
    std::vector<std::string> lines = {"Entering addPayloadandPackageFiles", "StartCopyFile done successfully",
                                      "Current process directory is " + exe, "PackageXMLPath  " + exe + "/package.xml"};
    // Inserted here rather than at the end, because loggedInOrder would not find the line after
    // the payload's lines.
    if (digest == DIGEST_GPG) lines.push_back("Adding Package.xml Sign File to file list");
    lines.insert(lines.end(), {"Entering UpdRollbackWrapper::addPayloadToFileList", exe + "payload/fw.bin",
                               "/payload", "FileList constructed successfully", "Leaving addPayloadandPackageFiles"});
    EXPECT_TRUE(loggedInOrder(lines));
    EXPECT_EQ(logLines().front().source, "UpdRollbackWrapper");
}

INSTANTIATE_TEST_SUITE_P(Digests, SingleCommandRun, testing::Values(DIGEST_MD5, DIGEST_SHA256, DIGEST_GPG),
                         [](const testing::TestParamInfo<digestType>& info) {
                             // The names become part of the test name, where GoogleTest accepts
                             // letters and digits, so they are written without a dash.
                             return info.param == DIGEST_MD5 ? "Md5" : info.param == DIGEST_SHA256 ? "Sha256" : "Gpg";
                         });

TEST_F(FileList, LongPathPrefixOfTheExecutableDirectoryIsDropped) {
    file("package.xml");
    file("payload/fw.bin");
    platform.exeDir = "\\\\?\\" + exe;
    startLog();
    ASSERT_EQ(wrapper->addPayloadandPackageFiles({exe + "payload/fw.bin"}, true, false, "", DIGEST_SHA256), 0);
    EXPECT_TRUE(logged("Current process directory is " + exe));
    // Entry 0 is the payload folder, so the package is entry 1.
    EXPECT_EQ(wrapper->m_cfgEntries[1].source, exe + "/package.xml");
}

// One call of addPayloadandPackageFiles: what lies on disk, what is passed in, and what must be
// left in result, error, copy list and log. A file named in payload but not in files is a missing
// one.
struct ListCase {
    const char* name;
    digestType digest;
    std::vector<std::string> files;    // made in the package directory
    std::vector<std::string> payload;  // paths below {D}
    bool usePackageXmlPath;
    std::string packageXmlPath;  // below {D}; empty: none
    // The return value tells the stage: in the table 85 stands with a missing package file, 86
    // with a missing payload file, and 84 with a file that AddFile refused.
    int result;
    // Kept apart from the result because the two differ: the 85 and 86 cases leave it at 0, while
    // the 84 cases set the code of the refusal.
    PIVRErrorCode lastError;
    // The copy list after the call, also after a failure. Entries queued before the failing step
    // stay in it.
    std::vector<std::string> queued;
    std::vector<std::string> lines;  // in this order in the log
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& out, const ListCase& c) { return out << c.name; }

class SingleCommandList : public FileList, public testing::WithParamInterface<ListCase> {};

// Drives the table below. The files are made before the log starts, and the copy list is checked
// for failing cases as well as for successful ones.
TEST_P(SingleCommandList, BuildsOrStopsWithItsCode) {
    const ListCase& c = GetParam();
    for (const std::string& f : c.files) file(f);
    std::list<std::string> payload;
    for (const std::string& p : c.payload) payload.push_back(exe + p);
    // An empty path must stay empty: with exe in front it would turn into the package directory
    // and no longer mean "none".
    const std::string packagePath = c.packageXmlPath.empty() ? "" : exe + c.packageXmlPath;
    startLog();
    EXPECT_EQ(wrapper->addPayloadandPackageFiles(payload, true, c.usePackageXmlPath, packagePath, c.digest), c.result);
    EXPECT_EQ(wrapper->getPIVRError(), c.lastError);
    EXPECT_EQ(queued(), withDir(c.queued, exe));
    // Prints the whole log on a mismatch, as loggedInOrder itself gives no hint which text was not
    // found.
    EXPECT_TRUE(loggedInOrder(withDir(c.lines, exe))) << testing::PrintToString(logTexts());
}

// The entry that heads the copy list in every case of the table, since the payload folder is
// queued before the files are looked for.
const char* const kDirMake = "dirmake  > /payload";

// The file list is built completely before its entries are added to the copy list, and the cases
// show both stages. With PayloadMissing the list cannot be built, so the package is not queued
// although it exists. With SignatureMissingUnderGpg the list is built and adding stops at the
// signature, so the folder and the package are already queued.
INSTANTIATE_TEST_SUITE_P(
    Table, SingleCommandList,
    testing::Values(
        ListCase{"NoPackage", DIGEST_SHA256, {"payload/fw.bin"}, {"payload/fw.bin"}, false, "", 85, 0, {kDirMake},
                 {"Could not stat file {D}/package.xml", "Could not create FileList",
                  "Leaving addPayloadandPackageFiles because of file list error"}},
        // A given package path is listed unchecked; AddFile examines it.
        ListCase{"GivenPackagePath", DIGEST_SHA256, {"else/pkg.xml", "payload/fw.bin"}, {"payload/fw.bin"}, true,
                 "else/pkg.xml", 0, 0,
                 {kDirMake, "filecopy {D}else/pkg.xml > /payload/package.xml",
                  "filecopy {D}payload/fw.bin > /payload/fw.bin"},
                 {"PackageXMLPath  {D}else/pkg.xml"}},
        ListCase{"GivenPackagePathUnderGpg", DIGEST_GPG, {"else/pkg.xml", "else/pkg.xml.sign", "payload/fw.bin"},
                 {"payload/fw.bin"}, true, "else/pkg.xml", 0, 0,
                 {kDirMake, "filecopy {D}else/pkg.xml > /payload/package.xml",
                  "filecopy {D}else/pkg.xml.sign > /payload/package.xml.sign",
                  "filecopy {D}payload/fw.bin > /payload/fw.bin"},
                 {"PackageXMLPath  {D}else/pkg.xml", "Adding Package.xml Sign File to file list"}},
        ListCase{"GivenPackagePathMissing", DIGEST_SHA256, {"payload/fw.bin"}, {"payload/fw.bin"}, true,
                 "else/pkg.xml", 84, PIVR_STATFAILED, {kDirMake},
                 {"FileList constructed successfully", "Could not add files to FileList",
                  "Leaving addPayloadandPackageFiles because of AddFile error"}},
        ListCase{"SignatureMissingUnderGpg", DIGEST_GPG, {"package.xml", "payload/fw.bin"}, {"payload/fw.bin"}, false,
                 "", 84, PIVR_STATFAILED, {kDirMake, "filecopy {D}/package.xml > /payload/package.xml"},
                 {"Adding Package.xml Sign File to file list", "Could not add files to FileList"}},
        ListCase{"PayloadMissing", DIGEST_SHA256, {"package.xml"}, {"payload/fw.bin"}, false, "", 86, 0, {kDirMake},
                 {"Could not stat file {D}payload/fw.bin in the Payload Directory", "Could not create FileList"}},
        ListCase{"SecondPayloadMissing", DIGEST_SHA256, {"package.xml", "payload/fw.bin"},
                 {"payload/fw.bin", "payload/other.bin"}, false, "", 86, 0, {kDirMake},
                 {"Could not stat file {D}payload/other.bin in the Payload Directory"}},
        // SHA-256 refuses an empty file; MD5 takes it.
        ListCase{"EmptyPayloadUnderSha256", DIGEST_SHA256, {"package.xml", "payload/empty"}, {"payload/empty"}, false,
                 "", 84, PIVR_INTERNALERROR, {kDirMake, "filecopy {D}/package.xml > /payload/package.xml"},
                 {"PIVR internal error", "Could not add files to FileList"}},
        ListCase{"EmptyPayloadUnderMd5", DIGEST_MD5, {"package.xml", "payload/empty"}, {"payload/empty"}, false, "",
                 0, 0,
                 {kDirMake, "filecopy {D}/package.xml > /payload/package.xml",
                  "filecopy {D}payload/empty > /payload/empty"},
                 {"Leaving addPayloadandPackageFiles"}},
        // A path ending in "/" has no file name: the folder itself is listed.
        ListCase{"PayloadPathEndingInSlash", DIGEST_GPG, {"package.xml", "package.xml.sign", "payload/fw.bin"},
                 {"payload/"}, false, "", 0, 0,
                 {kDirMake, "filecopy {D}/package.xml > /payload/package.xml",
                  "filecopy {D}/package.xml.sign > /payload/package.xml.sign", "filecopy {D}payload/ > /payload/"},
                 {"Leaving addPayloadandPackageFiles"}},
        ListCase{"NoPayloadPaths", DIGEST_SHA256, {"package.xml"}, {}, false, "", 0, 0,
                 {kDirMake, "filecopy {D}/package.xml > /payload/package.xml"},
                 {"FileList constructed successfully"}}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// An open copy list belongs to whoever opened it: the call must return without adding to it or
// clearing it.
TEST_F(FileList, SingleCommandListNeedsAClosedCopyList) {
    ASSERT_TRUE(wrapper->StartCopyFile());
    ASSERT_TRUE(wrapper->AddFile("", "qrn022/x", MODE_DIRMAKE, DIGEST_MD5));
    startLog();
    // The payload file is not even created here, so the result also shows that the state of the
    // copy list is checked before the files are.
    EXPECT_EQ(wrapper->addPayloadandPackageFiles({exe + "payload/fw.bin"}, true, false, "", DIGEST_SHA256),
              PIVR_COPYALREADYOPEN);
    EXPECT_EQ(queued(), std::vector<std::string>{"dirmake  > qrn022/x"});
    EXPECT_TRUE(loggedInOrder({"StartCopyFile Error : 12",
                               "Leaving addPayloadandPackageFiles because of StartCopyFile error"}));
}

// With the third-to-last kind of input, a folder instead of file paths, the second argument is
// false and the whole tree below it is listed.
TEST_F(FileList, SingleCommandListOfAPayloadFolder) {
    file("package.xml");
    file("payload/a.bin");
    file("payload/sub/b.bin");
    file("payload/sub/deeper/c.bin");
    ASSERT_EQ(wrapper->addPayloadandPackageFiles({exe + "payload"}, false, false, "", DIGEST_MD5), 0);
    std::vector<std::string> found = queued();
    // The seven entries are the payload folder, the package, a.bin, sub, b.bin, deeper and c.bin.
    // ASSERT is needed because the next lines index into the list.
    ASSERT_EQ(found.size(), 7u);
    EXPECT_EQ(found[0], kDirMake);
    EXPECT_EQ(found[1], "filecopy " + exe + "/package.xml > /payload/package.xml");
    // Directory order is the file system's; each folder comes before its content.
    auto at = [&](const std::string& text) { return std::find(found.begin(), found.end(), text) - found.begin(); };
    // at() gives the position of a text in the list, or 7, the size, when it is not there.
    const auto sub = at("dirmake  > /payload/sub");
    const auto deeper = at("dirmake  > /payload/sub/deeper");
    // A position below 7 means that the entry was found; its exact place depends on the directory
    // order.
    EXPECT_LT(at("filecopy " + exe + "payload/a.bin > /payload/a.bin"), 7);
    // The parent folder has to be made before the folder inside it, or the second step would have
    // nowhere to go.
    EXPECT_LT(sub, deeper);
    EXPECT_LT(sub, at("filecopy " + exe + "payload/sub/b.bin > /payload/sub/b.bin"));
    EXPECT_LT(deeper, at("filecopy " + exe + "payload/sub/deeper/c.bin > /payload/sub/deeper/c.bin"));
    EXPECT_LT(at("filecopy " + exe + "payload/sub/deeper/c.bin > /payload/sub/deeper/c.bin"), 7);
}

// --- one payload path or folder ------------------------------------------------

struct PayloadCase {
    // One call of addPayloadToFileList, which turns a path or a folder into records without
    // touching the copy list.
    const char* name;
    // 1 is the older method and 2 the single-command one; with 0 no method has been chosen. It
    // decides how the folders of a relative path are carried over.
    int method;
    std::string path;  // {D}: the package directory
    // True for a single file path, false for a folder whose content is to be listed.
    bool isFile;
    std::string destination;
    int result;
    // What the list holds after the call, including records that were added before a failure.
    std::vector<std::string> records;
};

std::ostream& operator<<(std::ostream& out, const PayloadCase& c) { return out << c.name; }

class PayloadPaths : public FileList, public testing::WithParamInterface<PayloadCase> {};

// Builds the same tree for every case, so a case consists of just its path, method and expected
// records. Relative paths contain no "{D}" and pass through withDir unchanged.
TEST_P(PayloadPaths, GiveTheirRecords) {
    const PayloadCase& c = GetParam();
    file("fw.bin");
    file("payload/fw.bin");
    file("payload/sub/fw.bin");
    file("a/b/c/fw.bin");
    folder("empty/only");
    folder("bare");
    folder("dangling");
    // The link's target does not exist: reading the folder finds an entry, but following it fails,
    // which gives 86 instead of the 87 of an empty folder.
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling/link").c_str()), 0);
    // Set by hand because this test calls the helper directly instead of going through a public
    // method that starts an update.
    wrapper->m_rollbackMethod = c.method;
    EXPECT_EQ(wrapper->addPayloadToFileList(withDir(c.path, exe), c.destination, records, c.isFile), c.result);
    EXPECT_EQ(describe(records), withDir(c.records, exe));
}

// A std::string rather than a plain literal, so that the table can join it to other texts with +.
const std::string kCur = "qrn022/12345/current";

// An absolute path keeps nothing but its file name. A relative one keeps folders according to the
// method: "a/b/c/fw.bin" goes to "b/c/fw.bin" under 1 and stays "a/b/c/fw.bin" under 2, where a
// leading "payload" is still dropped. If folders remain, a dirmake record comes before the file. A
// leading "./" does not reach the destination; method 2 also removes it from the source. Without a
// method, a relative path gives no record and still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadPaths,
    testing::Values(
        PayloadCase{"AbsolutePathTakesItsFileName", 0, "{D}payload/fw.bin", true, "/payload", 0,
                    {"filecopy {D}payload/fw.bin > /payload/fw.bin"}},
        PayloadCase{"AbsolutePathEndingInSlash", 2, "{D}payload/", true, "/payload", 0,
                    {"filecopy {D}payload/ > /payload/"}},
        PayloadCase{"MissingPath", 1, "payload/none.bin", true, kCur, 86, {}},
        PayloadCase{"RelativePathWithoutMethod", 0, "payload/fw.bin", true, "/payload", 0, {}},
        PayloadCase{"OlderSubFolder", 1, "payload/sub/fw.bin", true, kCur, 0,
                    {"dirmake  > " + kCur + "/sub", "filecopy payload/sub/fw.bin > " + kCur + "/sub/fw.bin"}},
        PayloadCase{"OlderPayloadFolderOnly", 1, "payload/fw.bin", true, kCur, 0,
                    {"filecopy payload/fw.bin > " + kCur + "/fw.bin"}},
        // The older rule always drops the first folder.
        PayloadCase{"OlderThreeFolders", 1, "a/b/c/fw.bin", true, kCur, 0,
                    {"dirmake  > " + kCur + "/b/c", "filecopy a/b/c/fw.bin > " + kCur + "/b/c/fw.bin"}},
        PayloadCase{"OlderNoFolder", 1, "fw.bin", true, kCur, 0, {"filecopy fw.bin > " + kCur + "/fw.bin"}},
        PayloadCase{"OlderDotSlash", 1, "./payload/sub/fw.bin", true, kCur, 0,
                    {"dirmake  > " + kCur + "/sub", "filecopy ./payload/sub/fw.bin > " + kCur + "/sub/fw.bin"}},
        PayloadCase{"SingleCommandSubFolder", 2, "payload/sub/fw.bin", true, "/payload", 0,
                    {"dirmake  > /payload/sub", "filecopy payload/sub/fw.bin > /payload/sub/fw.bin"}},
        PayloadCase{"SingleCommandPayloadFolderOnly", 2, "payload/fw.bin", true, "/payload", 0,
                    {"filecopy payload/fw.bin > /payload/fw.bin"}},
        PayloadCase{"SingleCommandThreeFolders", 2, "a/b/c/fw.bin", true, "/payload", 0,
                    {"dirmake  > /payload/a/b/c", "filecopy a/b/c/fw.bin > /payload/a/b/c/fw.bin"}},
        PayloadCase{"SingleCommandNoFolder", 2, "fw.bin", true, "/payload", 0, {"filecopy fw.bin > /payload/fw.bin"}},
        PayloadCase{"SingleCommandDotSlash", 2, "./payload/fw.bin", true, "/payload", 0,
                    {"filecopy payload/fw.bin > /payload/fw.bin"}},
        PayloadCase{"FolderOfOneFile", 2, "{D}payload/sub", false, "/payload", 0,
                    {"filecopy {D}payload/sub/fw.bin > /payload/fw.bin"}},
        PayloadCase{"FolderWithoutEntries", 2, "{D}bare", false, "/payload", 87, {}},
        PayloadCase{"FolderThatCannotBeRead", 2, "{D}none", false, "/payload", 87, {}},
        // An empty sub-folder empties the whole list.
        PayloadCase{"FolderWithAnEmptySubFolder", 1, "{D}empty", false, kCur, 87, {"dirmake  > " + kCur + "/only"}},
        PayloadCase{"FolderWithADanglingLink", 2, "{D}dangling", false, "/payload", 86, {}}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

// Four calls write into one log, and the expected texts follow the order of those calls: a missing
// file, an empty folder, a relative path, then a folder.
TEST_F(FileList, PayloadLogLines) {
    file("payload/fw.bin");
    folder("bare");
    startLog();
    wrapper->m_rollbackMethod = 2;
    // The folder payload/sub does not exist yet, so this is the missing file; it is created
    // further down for the last call.
    EXPECT_EQ(wrapper->addPayloadToFileList("payload/sub/fw.bin", "/payload", records, true), 86);
    EXPECT_EQ(wrapper->addPayloadToFileList(exe + "bare", "/payload", records, false), 87);
    EXPECT_EQ(wrapper->addPayloadToFileList("./payload/fw.bin", "/payload", records, true), 0);
    EXPECT_EQ(wrapper->addPayloadToFileList(exe + "payload", "/payload", records, false), 0);
    EXPECT_TRUE(loggedInOrder({"Entering UpdRollbackWrapper::addPayloadToFileList", "payload/sub/fw.bin", "/payload",
                               "Could not stat file payload/sub/fw.bin in the Payload Directory",
                               "No Files found in Payload Directory", "Rollback Update Method is Single_IPMI_HOH",
                               "src file name  : ./payload/fw.bin", "dirFile after getDirectoryFromPath: ./payload",
                               "Entering UpdRollbackWrapper::addToList", "payload/fw.bin", "/payload/fw.bin",
                               "Leaving UpdRollbackWrapper::addToList",
                               "Leaving UpdRollbackWrapper::addPayloadToFileList"}))
        << testing::PrintToString(logTexts());
    // With the sub-folder in place the same path now succeeds, and the log shows both the stripped
    // folder "sub" and the dirmake made from it.
    file("payload/sub/fw.bin");
    EXPECT_EQ(wrapper->addPayloadToFileList("payload/sub/fw.bin", "/payload", records, true), 0);
    EXPECT_TRUE(loggedInOrder({"dirFile After strpping base folder  : sub", "adding dirmake: /payload/sub"}));
}

// --- the older method before the rollback partition ------------------------------

TEST_F(FileList, OlderListWithoutComponentIdStopsBeforeTheRollbackPartition) {
    const std::vector<std::string> packages = {"", "<SoftwareComponent/>",
                                               "<SoftwareComponent><SupportedDevices><Device componentID=\"../x\"/>"
                                               "<Device componentID=\"1/2\"/><Device componentID=\"a&quot;b\"/>"
                                               "</SupportedDevices></SoftwareComponent>",
                                               // A usable id does not stand in for one that is not.
                                               "<SoftwareComponent><SupportedDevices><Device componentID=\"500\"/>"
                                               "<Device componentID=\"500/..\"/></SupportedDevices>"
                                               "</SoftwareComponent>"};
    file("payload/fw.bin");
    for (const std::string& package : packages) {
        SCOPED_TRACE(package);
        if (package.empty()) {
            ::unlink(dir.file("package.xml").c_str());
        } else {
            dir.write("package.xml", package);
        }
        startLog();
        EXPECT_EQ(wrapper->createFileList({exe + "payload/fw.bin"}, records, true, false, ""), PIVR_NOCOMPONENTID);
        EXPECT_TRUE(records.empty());
        EXPECT_TRUE(loggedInOrder({"Entering UpdRollbackWrapper::createFileList", "Could not get Component ID"}));
        EXPECT_TRUE(wire().empty());
        closeQuarnLog();
        ::unlink(dir.file("PIVR_DBG.log").c_str());
    }
    EXPECT_EQ(wrapper->addPayloadFiles({exe + "payload/fw.bin"}, true, false, ""), PIVR_NOCOMPONENTID);
    EXPECT_TRUE(wrapper->m_cfgEntries.empty());
    EXPECT_EQ(wrapper->m_copyState, 1);
    EXPECT_TRUE(wire().empty());
}

TEST_F(FileList, OlderListStopsWhenTheRollbackPartitionCannotBePrepared) {
    // A valid ID lets createFileList get past the component check, so that it reaches the
    // partition.
    writePackage(dir.path(), {"12345"});
    file("payload/fw.bin");
    ASSERT_TRUE(wrapper->EndQuarnSession());  // so no attach can succeed
    startLog();
    // The payload file exists, so this code comes from the failed file list and not from a missing
    // file.
    EXPECT_EQ(wrapper->addPayloadFiles({exe + "payload/fw.bin"}, true, false, ""), PIVR_PAYLOADSTATFAILED);
    EXPECT_TRUE(queued().empty());
    EXPECT_FALSE(wrapper->m_freshInstall);
    EXPECT_TRUE(loggedInOrder({"Entering addPayloadFiles", "StartCopyFile done successfully",
                               "Entering UpdRollbackWrapper::createFileList", "strSrcDir is ", exe,
                               "Could not create FileList", "Leaving addPayloadFiles"}));
}

// The older method has the same precondition as the single-command one: with a copy list already
// open it returns at once, before any file list is built.
TEST_F(FileList, OlderListNeedsAClosedCopyList) {
    ASSERT_TRUE(wrapper->StartCopyFile());
    startLog();
    EXPECT_EQ(wrapper->addPayloadFiles({exe + "payload/fw.bin"}, true, false, ""), PIVR_COPYALREADYOPEN);
    EXPECT_TRUE(loggedInOrder({"Entering addPayloadFiles", "StartCopyFile Error : 12", "Leaving addPayloadFiles"}));
}

// --- the variant without a hand-over -------------------------------------------

TEST_F(FileList, DropBoxFillWithoutHandOverReportsBothStages) {
    // No package.xml is made yet, so the first call fails while it builds the list.
    file("payload/fw.bin");
    std::string errorText = "untouched";
    EXPECT_EQ(wrapper->populateDynamicPartition({exe + "payload/fw.bin"}, true, errorText, true, false, "",
                                                DIGEST_SHA256),
              PIVR_PACKAGESTATFAILED);
    // The error text names the stage that failed, so the two calls of this test must leave
    // different texts.
    EXPECT_EQ(errorText, "PIVR addPayloadFiles failed");

    file("package.xml");
    // The failed call left its copy list open. Without this the second call would be turned away
    // as already open and never get to the drop box.
    wrapper->EndCopyFile();
    ASSERT_TRUE(wrapper->EndQuarnSession());  // so the drop box cannot be filled
    startLog();
    // Reset, so that the text of the first call cannot be mistaken for the result of the second.
    errorText = "untouched";
    EXPECT_EQ(wrapper->populateDynamicPartition({exe + "payload/fw.bin"}, true, errorText, false, false, "",
                                                DIGEST_SHA256),
              -1);
    EXPECT_EQ(errorText, "PIVR populateDynamicPartition failed");
    // Folder, package and payload: the list was complete before the filling failed, and nothing of
    // the first attempt is left in it.
    EXPECT_EQ(queued().size(), 3u);
    EXPECT_TRUE(loggedInOrder({"Entering populateDynamicPartition", "Leaving addPayloadandPackageFiles",
                               "PIVR populateDynamicPartition failed", "Leaving populateDynamicPartition"}));
}

// --- records and path helpers ------------------------------------------------------

TEST_F(FileList, RecordsAreAppendedAndFreed) {
    startLog();
    // Source comes before destination and the mode is last; a folder record passes an empty
    // source.
    wrapper->addToList(records, "src", "dst", MODE_FILECOPY);
    wrapper->addToList(records, "", "qrn022/1", MODE_DIRMAKE);
    EXPECT_EQ(describe(records), (std::vector<std::string>{"filecopy src > dst", "dirmake  > qrn022/1"}));
    // Compares the whole log, not a subsequence, so addToList must write exactly these four lines
    // per call, with an empty line for the empty source.
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"Entering UpdRollbackWrapper::addToList", "src", "dst",
                                                    "Leaving UpdRollbackWrapper::addToList",
                                                    "Entering UpdRollbackWrapper::addToList", "", "qrn022/1",
                                                    "Leaving UpdRollbackWrapper::addToList"}));
    // Empties the vector too, so the call in TearDown finds nothing to free a second time.
    wrapper->freeUpList(records);
    EXPECT_TRUE(records.empty());
}

TEST_F(FileList, PathHelpers) {
    UpdRollbackWrapper& w = *wrapper;
    // The base folder is what stands before the first "/". A backslash counts when there is no
    // "/": "a\b" gives "a", but "a\b/c" gives "a\b". Without a separator, or with one at the
    // start, it is empty.
    const std::vector<std::pair<std::string, std::string>> base = {
        {"a/b/c", "a"}, {"a\\b", "a"}, {"a\\b/c", "a\\b"}, {"abc", ""}, {"/x", ""}, {"", ""}};
    for (const auto& c : base) EXPECT_EQ(w.getBaseFolder(c.first), c.second) << c.first;
    // Drops everything up to and including the first separator. A name without one stays whole,
    // and "/x" loses just its slash.
    const std::vector<std::pair<std::string, std::string>> strip = {
        {"a/b/c", "b/c"}, {"a\\b", "b"}, {"abc", "abc"}, {"/x", "x"}, {"", ""}};
    for (const auto& c : strip) EXPECT_EQ(w.stripBaseFolder(c.first), c.second) << c.first;
    // Cuts at the last separator of either kind, so "a/b\c" gives "a/b". A trailing separator
    // counts, so "a/b/" gives "a/b" and not "a".
    const std::vector<std::pair<std::string, std::string>> directory = {
        {"a/b/c", "a/b"}, {"a/b/", "a/b"}, {"a\\b\\", "a\\b"}, {"/x", ""}, {"x", ""}, {"", ""}, {"a/b\\c", "a/b"}};
    for (const auto& c : directory) EXPECT_EQ(w.getDirectoryFromPath(c.first), c.second) << c.first;
    // The counterpart: what follows the last separator. A path that ends in one has an empty name,
    // which is why a payload path ending in a slash is listed as the folder itself.
    const std::vector<std::pair<std::string, std::string>> name = {
        {"a/b/c", "c"}, {"a/b/", ""}, {"x", "x"}, {"a\\b", "b"}, {"/x", "x"}, {"", ""}};
    for (const auto& c : name) EXPECT_EQ(w.getFileNameFromPath(c.first), c.second) << c.first;

    // Replaces every occurrence. In the case after this one, taking "./" out of ".././x" first
    // leaves "../x"; the join has formed another "./", and removing that gives ".x".
    EXPECT_EQ(w.replaceWith("./a/./b", "./", ""), "a/b");
    // Searching again from the start: what a replacement joins is replaced too.
    EXPECT_EQ(w.replaceWith(".././x", "./", ""), ".x");
    EXPECT_EQ(w.replaceWith("aaa", "a", "b"), "bbb");
    // An empty search text would match everywhere, so the input comes back unchanged.
    EXPECT_EQ(w.replaceWith("abc", "", "x"), "abc");
    // The replacement contains the searched text, and searching from the start again would never
    // end; such a call leaves the text as it is.
    EXPECT_EQ(w.replaceWith("abc", "b", "bb"), "abc");

    // A leading slash decides; a slash at the end or an empty path does not make it absolute.
    EXPECT_TRUE(w.isAbsolutePath("/x"));
    EXPECT_FALSE(w.isAbsolutePath("x/"));
    EXPECT_FALSE(w.isAbsolutePath(""));
    EXPECT_EQ(w.getCurrentDir(), std::filesystem::current_path().string());
}

}  // namespace
