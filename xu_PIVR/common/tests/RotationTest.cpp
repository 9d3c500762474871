// The rollback folders of QRN022 before the older method's list: the state
// found decides what is queued (a fresh install's folders, the clearing of
// "current" for the same vendor version, nothing for another one), and
// QRN022 is detached again on every path that attached it. The store's
// QRN022 is the directory the host reads as its mount.
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "LinuxImpl.h"
#include "QuarnDiskFixture.h"
#include "StringUtils.h"

using namespace quarntest;

namespace {

// These are destinations as the queued entries spell them, without the mount's path. The tests
// reach the same folders on the host through /tmp/QRN022. They are built in this order at
// start-up, and the expectation lists further down read them, so they must stay above those lists.
const std::string kDir = "qrn022/12345";
const std::string kCur = kDir + "/current";
const std::string kPrev = kDir + "/previous";

/// A package description of component 12345; version null: no attribute.
std::string package(const char* version, const char* root = "SoftwareComponent") {
    std::string xml = std::string("<?xml version=\"1.0\"?>\n<") + root;
    // A null version leaves the attribute out, while "" writes vendorVersion="". The two are
    // different cases: the table uses null for a missing version, and FolderHelpers uses "" for
    // one that is present but empty.
    if (version != nullptr) xml += std::string(" vendorVersion=\"") + version + "\"";
    return xml + "><SupportedDevices><Device componentID=\"12345\"/></SupportedDevices></" + root + ">\n";
}

// Refused lets the attach fail, and AttachAndCompare returns false with PIVR_ATTACHFAILED.
// UsbBlocklisted makes the USB check fail, and AttachAndCompare throws before anything is sent to
// the store.
enum class AttachAs { Usable, Refused, UsbBlocklisted };

// One row holds the state of QRN022 before the call, the version of the package being installed,
// how the attach goes, and then what AttachAndCompare must leave behind. The rows are filled by
// position, so a new field has to be added to each row at the same place.
struct RotationCase {
    const char* name;
    /// Files of QRN022 (below the mount; a name ending in "/" is a folder).
    std::vector<std::pair<std::string, std::string>> qrn022;
    // The version in the package.xml of the working directory, which is compared with the one in
    // "current". Null writes that description without the attribute.
    const char* ownVersion;
    AttachAs attach;
    // Not compared for UsbBlocklisted, where the call throws and so returns nothing.
    bool result;
    bool fresh;
    bool sameVersion;
    bool previousGets;  // "previous" gets the package too
    // The error the object keeps, 0 where the call succeeds. For UsbBlocklisted it must equal the
    // code thrown.
    PIVRErrorCode lastError;
    /// The entries queued, in order; "{clear}" stands for a filedelete of
    /// every entry of "current" in the order the file system lists them.
    std::vector<std::string> queued;
    // Not the whole log: a usable attach also ends with the detach line, which the test checks
    // apart from this list.
    std::vector<std::string> lines;  // in this order in the log
};

// GoogleTest prints a failing row through this operator. It gives the name alone, which keeps the
// file contents, one of them over a MiB, out of the messages.
std::ostream& operator<<(std::ostream& out, const RotationCase& c) { return out << c.name; }

// Serves both the table test and the plain tests below. The plain ones have no row, so GetParam()
// must not be called in them or in SetUp.
class Rotation : public QuarnDiskFixture, public testing::WithParamInterface<RotationCase> {
protected:
    std::string qrn022;  // QRN022's mount as the host sees it

    // The base SetUp has to come first, since it makes the disks and the scripted shell that the
    // session then works on. knowSlot(22, 2) marks row 22 as present with the bit 1 << 2 = 4, put
    // through swapBytes, so that an attach finds QRN022 in slot 2.
    void SetUp() override {
        QuarnDiskFixture::SetUp();
        quarn = storeWithSession();
        knowSlot(22, 2);
        qrn022 = files.resolve("/tmp/QRN022");
        std::filesystem::create_directories(qrn022);
        // QRN022 is a FAT file system, which looks names up without regard to case.
        files.caseless(qrn022);
        forget();
    }
    // Adds to what is already in the mount and removes nothing. A test that runs several cases has
    // to empty the mount itself. Names must not be empty, because their last character is looked
    // at.
    void layOut(const std::vector<std::pair<std::string, std::string>>& content) {
        for (const auto& f : content) {
            const std::filesystem::path path = qrn022 + "/" + f.first;
            if (f.first.back() == '/') {
                std::filesystem::create_directories(path);
                continue;
            }
            // Parents are made on the way, so "12345/current/sub/x" alone yields "current" and
            // "sub". A name such as "12345/current" without the slash becomes a plain file, which
            // the row CurrentThatIsNoFolder needs.
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << f.second;
        }
    }
    /// The names in a folder of the mount, in the file system's order.
    std::vector<std::string> listed(const std::string& rel) const {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list, not a failure, so "{clear}" on a
        // missing "current" expands to no entries. The order is left as readdir gives it, because
        // the queue is compared position by position.
        DIR* folder = ::opendir(os::files().resolve("/tmp/QRN022/" + rel).c_str());
        if (folder == nullptr) return names;
        while (const struct dirent* e = ::readdir(folder))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(folder);
        return names;
    }
    std::vector<std::string> expanded(const std::vector<std::string>& wanted) const {
        std::vector<std::string> out;
        for (const std::string& w : wanted) {
            if (w != "{clear}") {
                out.push_back(w);
                continue;
            }
            // Just the top level of "current" counts. With package.xml, fw.bin and sub/x in it,
            // "{clear}" becomes three entries, for package.xml, fw.bin and sub, and none for x. It
            // reads the folder at the time of the call, so it must run while "current" still has
            // its content.
            for (const std::string& name : listed("12345/current")) out.push_back("filedelete  > " + kCur + "/" + name);
        }
        return out;
    }
    std::vector<std::string> queued() const {
        // An entry becomes "mode source > destination". An empty source leaves two spaces, as in
        // "dirmake  > qrn022/12345/current", and an empty destination leaves a space at the end,
        // as in "dirdelete qrn022/12345/current > ". The expected texts must keep these spaces.
        std::vector<std::string> out;
        for (const cfgEntry& e : quarn->m_cfgEntries)
            out.push_back(std::string(exmlModeText(e.mode)) + " " + e.source + " > " + e.destination);
        return out;
    }
    /// The attaches and detaches the store saw.
    std::vector<std::string> attachEvents() const {
        // The comparison takes seven characters, the space included, so a longer word that merely
        // begins with "attach" does not match. Both words have six letters, so substr(0, 6) drops
        // the rest of the event and leaves the bare word.
        std::vector<std::string> out;
        for (const std::string& e : storeDisks->events())
            if (e.compare(0, 7, "attach ") == 0 || e.compare(0, 7, "detach ") == 0) out.push_back(e.substr(0, 6));
        return out;
    }
};

TEST_P(Rotation, StateFoundDecidesWhatIsQueued) {
    const RotationCase& c = GetParam();
    layOut(c.qrn022);
    dir.write("package.xml", package(c.ownVersion));
    // The seam holds the address of platform, so platform is declared first and is destroyed after
    // it.
    CLinuxImpl platform;  // a USB check of this test's own
    testsupport::PlatformSeam seam(&platform);
    if (c.attach == AttachAs::Refused) store.addFault(codeFault(0xA2, 0x05, 0x01, 1, 0));
    // This replaces the fixture's statusOf, so the rescan command no longer starts a search pass.
    // That does no harm here, as this case must end before an attach.
    if (c.attach == AttachAs::UsbBlocklisted)
        shell.statusOf = [](const std::string& command) { return command.find("usb") != std::string::npos ? 1 : 0; };
    // The list has to be open before AttachAndCompare queues into it. With a closed one the first
    // entry is refused with PIVR_NOCOPYOPEN, as a test below shows.
    ASSERT_TRUE(quarn->StartCopyFile());
    startLog();

    // Starts as true so that the rows expecting false prove that the call wrote it. That includes
    // the row that throws, where it must have been set before the exception.
    bool sameVersion = true;
    // -1 stands for nothing thrown. It is an int so that this mark can be held beside the error
    // codes.
    int thrown = -1;
    bool result = false;
    try {
        result = quarn->AttachAndCompare(sameVersion);
    } catch (PIVRErrorCode code) {
        thrown = code;
    }
    if (c.attach == AttachAs::UsbBlocklisted) {
        EXPECT_EQ(thrown, PIVR_USBBLOCKLISTED);
    } else {
        EXPECT_EQ(thrown, -1);
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(quarn->m_freshInstall, c.fresh);
    EXPECT_EQ(sameVersion, c.sameVersion);
    EXPECT_EQ(quarn->m_previousGetsPackage, c.previousGets);
    EXPECT_EQ(quarn->getPIVRError(), c.lastError);
    // The call only queues the work and does not carry it out, so "current" still holds what
    // layOut put there and expanded() can list it now.
    EXPECT_EQ(queued(), expanded(c.queued));
    // Holds for the refused and the blocklisted attach too, so the id has to be read from the
    // package's own description before QRN022 is needed.
    EXPECT_EQ(quarn->m_componentId, "12345");
    EXPECT_TRUE(loggedInOrder(c.lines)) << testing::PrintToString(logTexts());
    // Whatever was attached is detached again; nothing was written to QRN022.
    EXPECT_EQ(store.attachedStatic(), 0);
    // The exact events are checked for a usable attach and for none at all. For a refused attach
    // just the end state counts: nothing attached and no disk node left.
    const std::vector<std::string> events = attachEvents();
    if (c.attach == AttachAs::Usable) {
        EXPECT_EQ(events, (std::vector<std::string>{"attach", "detach"}));
        // The detach must be the last thing logged, so the comparing and queueing are finished
        // before QRN022 goes away.
        EXPECT_EQ(logTexts().back(), "Quarn partition got detached.");
    } else if (c.attach == AttachAs::UsbBlocklisted) {
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(wire().empty());
    }
    EXPECT_TRUE(diskNodes().empty());
}

// For a component folder that already exists. When it is missing too, its own dirmake comes first,
// since the two folders lie inside it.
const std::vector<std::string> kFreshFolders = {"dirmake  > " + kPrev, "dirmake  > " + kCur};
// Three entries at the top of "current": two files and a folder with a file in it. The folder
// shows that clearing queues a filedelete for sub as well.
const std::vector<std::pair<std::string, std::string>> kSameVersionCurrent = {
    {"12345/current/package.xml", package("A00")}, {"12345/current/fw.bin", "old"}, {"12345/current/sub/x", "x"}};
// "current" made anew, then a missing "previous" made.
const std::vector<std::string> kCurrentAnew = {"dirdelete " + kCur + " > ", "dirmake  > " + kCur,
                                               "dirmake  > " + kPrev};
const std::vector<std::string> kCurrentAnewLines = {"Current folder holds no package, so make it anew",
                                                    "Previous folder holds no package, so it gets this one"};

/// package.xml of version A00 made exactly bytes long with a comment.
std::string paddedPackage(size_t bytes) {
    // substr(22) cuts the XML declaration, 21 characters and a line break, which head already has.
    // Head is 26 characters and tail 129, so for 1 << 20 = 1048576 bytes the comment is filled
    // with 1048421 times 'x'. Bytes must be at least 155, or the unsigned subtraction wraps round.
    const std::string head = "<?xml version=\"1.0\"?>\n<!--", tail = "-->" + package("A00").substr(22);
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
}

// The four bools after the attach are result, fresh, sameVersion and previousGets. In
// "AnotherVersion" they are true, false, false, false: "1.0" and "1.00" differ as texts, so the
// call succeeds but queues nothing. Row names become test names, so they must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Rotation,
    testing::Values(
        RotationCase{"EmptyQrn022", {}, "A00", AttachAs::Usable, true, true, false, true, 0,
                     {"dirmake  > " + kDir, "dirmake  > " + kPrev, "dirmake  > " + kCur},
                     {"Entering AttachAndCompare", "Attaching QRN022 and getting mount point",
                      "Component ID Dir not there, so make it", "Entering MakeFreshInstall"}},
        RotationCase{"EmptyComponentFolder", {{"12345/", ""}, {"999/current/", ""}}, "A00", AttachAs::Usable, true,
                     true, false, true, 0, kFreshFolders,
                     {"Component ID dir already there", "Current Folder not present in Quarn",
                      "Previous Folder not present in Quarn", "isFreshInstall is ON"}},
        // A missing "previous" holds no package: it gets this one.
        RotationCase{"SameVersionInAnotherCasePreviousMissing", kSameVersionCurrent, "a00", AttachAs::Usable, true,
                     false, true, true, 0, {"{clear}", "dirmake  > " + kPrev},
                     {"Current dir present in Quarn", "Found package.xml", "tolower of Vendor Version from Quarn",
                      "a00", "tolower of Vendor Version from LORP", "a00", "Vendor Version Matched",
                      "Entering ReplaceCurrentFolder", "Previous dir not there, so make it",
                      "Previous folder holds no package, so it gets this one"}},
        RotationCase{"SameVersionPreviousHoldsAPackage",
                     {{"12345/current/package.xml", package("A00")}, {"12345/current/fw.bin", "old"},
                      {"12345/previous/package.xml", package("9")}, {"12345/previous/fw.bin", "older"}},
                     "A00", AttachAs::Usable, true, false, true, false, 0, {"{clear}"}, {"Vendor Version Matched"}},
        // What a fresh install cut short leaves in "previous" is made anew.
        RotationCase{"SameVersionPreviousWithoutItsDescription",
                     {{"12345/current/package.xml", package("A00")}, {"12345/current/fw.bin", "old"},
                      {"12345/previous/fw.bin", "cut"}},
                     "A00", AttachAs::Usable, true, false, true, true, 0,
                     {"{clear}", "dirdelete " + kPrev + " > ", "dirmake  > " + kPrev},
                     {"Vendor Version Matched", "Previous folder holds no package, so it gets this one"}},
        RotationCase{"NoVendorVersionOnEitherSideIsTheSame", {{"12345/current/package.xml", package(nullptr)}},
                     nullptr, AttachAs::Usable, true, false, true, true, 0, {"{clear}", "dirmake  > " + kPrev},
                     {"Vendor Version Matched"}},
        RotationCase{"OnlyTheStoredVersionMissingIsAnother", {{"12345/current/package.xml", package(nullptr)}},
                     "A00", AttachAs::Usable, true, false, false, false, 0, {}, {"tolower of Vendor Version from LORP"}},
        // Texts, not numbers. The rotation replaces "previous", whatever it holds.
        RotationCase{"AnotherVersion", {{"12345/current/package.xml", package("1.0")}, {"12345/previous/", ""}},
                     "1.00", AttachAs::Usable, true, false, false, false, 0, {}, {"1.0", "1.00"}},
        // What a hand-over that did not finish leaves: made anew, never rotated.
        RotationCase{"CurrentWithoutPackageDescription", {{"12345/current/fw.bin", "old"}}, "A00",
                     AttachAs::Usable, true, false, false, true, 0, kCurrentAnew,
                     {"Current folder not there or package.xml not found in QRN partition",
                      "Current folder holds no package, so make it anew",
                      "Previous folder holds no package, so it gets this one"}},
        RotationCase{"NeitherFolderHoldsAPackage", {{"12345/current/fw.bin", "cut"}, {"12345/previous/fw.bin", "cut"}},
                     "A00", AttachAs::Usable, true, false, false, true, 0,
                     {"dirdelete " + kCur + " > ", "dirmake  > " + kCur, "dirdelete " + kPrev + " > ",
                      "dirmake  > " + kPrev},
                     kCurrentAnewLines},
        // Listed as a store that writes 8.3 names without long ones leaves them.
        RotationCase{"NamesInCapitalsSameVersion",
                     {{"12345/CURRENT/PACKAGE.XML", package("A00")}, {"12345/CURRENT/FW.BIN", "old"},
                      {"12345/PREVIOUS/PACKAGE.XML", package("9")}},
                     "A00", AttachAs::Usable, true, false, true, false, 0, {"{clear}"},
                     {"Current dir present in Quarn", "Found package.xml", "Vendor Version Matched"}},
        RotationCase{"NamesInCapitalsAnotherVersion",
                     {{"12345/CURRENT/PACKAGE.XML", package("A00")}, {"12345/PREVIOUS/", ""}}, "B00",
                     AttachAs::Usable, true, false, false, false, 0, {}, {"Found package.xml", "a00", "b00"}},
        // What a rotation stopped after its move leaves: "current" made,
        // "previous" kept.
        RotationCase{"PreviousWithoutCurrent",
                     {{"12345/previous/package.xml", package("9")}, {"12345/previous/fw.bin", "older"}}, "A00",
                     AttachAs::Usable, true, false, false, false, 0, {"dirmake  > " + kCur},
                     {"Preivous Folder present in Quarn",
                      "Current folder not there or package.xml not found in QRN partition",
                      "Current folder holds no package, so make it anew"}},
        RotationCase{"CurrentThatIsNoFolder", {{"12345/current", "a file"}, {"12345/previous/", ""}}, "A00",
                     AttachAs::Usable, false, false, false, false, PIVR_INTERNALERROR, {},
                     {"Current dir present in Quarn", "Exit at 1", "List Current folder failed",
                      "CompareVendorVersion Failed"}},
        // A stored description that cannot be read holds no package.
        RotationCase{"StoredDescriptionWithAnotherRoot",
                     {{"12345/current/package.xml", package("A00", "softwarecomponent")}}, "A00", AttachAs::Usable,
                     true, false, false, true, 0, kCurrentAnew,
                     {"Root node is not SoftwareComponent", "getVendorVersion from QRN022 Failed",
                      "Current folder holds no readable package.xml", "Current folder holds no package, so make it anew"}},
        RotationCase{"StoredDescriptionNotXml", {{"12345/current/package.xml", "<SoftwareComponent"}}, "A00",
                     AttachAs::Usable, true, false, false, true, 0, kCurrentAnew,
                     {"Could not open package.xml", "getVendorVersion from QRN022 Failed"}},
        // Its own entities are never expanded: the version would match.
        RotationCase{"StoredDescriptionWithADocumentType",
                     {{"12345/current/package.xml",
                       "<!DOCTYPE SoftwareComponent [<!ENTITY v \"A00\">]><SoftwareComponent vendorVersion=\"&v;\"/>"}},
                     "A00", AttachAs::Usable, true, false, false, true, 0, kCurrentAnew,
                     {"Stored package.xml declares a document type", "Could not open package.xml",
                      "getVendorVersion from QRN022 Failed"}},
        RotationCase{"StoredDescriptionOfOneMiB", {{"12345/current/package.xml", paddedPackage(1 << 20)}}, "A00",
                     AttachAs::Usable, true, false, true, true, 0, {"{clear}", "dirmake  > " + kPrev},
                     {"Vendor Version Matched"}},
        RotationCase{"StoredDescriptionOverOneMiB", {{"12345/current/package.xml", paddedPackage((1 << 20) + 1)}},
                     "A00", AttachAs::Usable, true, false, false, true, 0, kCurrentAnew,
                     {"Stored package.xml is larger than 1 MiB", "getVendorVersion from QRN022 Failed"}},
        // A "previous" whose description cannot be read holds none either.
        RotationCase{"SameVersionPreviousWithADocumentType",
                     {{"12345/current/package.xml", package("A00")},
                      {"12345/previous/package.xml", "<!DOCTYPE x><SoftwareComponent/>"}},
                     "A00", AttachAs::Usable, true, false, true, true, 0,
                     {"{clear}", "dirdelete " + kPrev + " > ", "dirmake  > " + kPrev},
                     {"Stored package.xml declares a document type", "Vendor Version Matched",
                      "Previous folder holds no package, so it gets this one"}},
        RotationCase{"AttachRefused", {}, "A00", AttachAs::Refused, false, false, false, false, PIVR_ATTACHFAILED, {},
                     {"AttachQuarnParition Failed"}},
        RotationCase{"UsbStorageBlocklisted", {}, "A00", AttachAs::UsbBlocklisted, false, false, false, false,
                     PIVR_USBBLOCKLISTED, {}, {"Throwing USBBlocklisted Error from AttachAndCompares"}}),
    [](const testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.name); });

// A "current" that holds no package is what a hand-over that did not
// finish leaves (the descriptions are copied last, once the copies are
// verified): it is made anew and the file list rotates nothing, so
// "previous" keeps its package.
TEST_F(Rotation, OnlyACurrentThatHoldsNoPackageIsUnfinished) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> qrn022;
        bool unfinished;
    };
    // The unfinished cases all have a "previous" with a readable description, so an entry that
    // names it would touch a package worth keeping. In "fresh" the component folder is missing as
    // well, which counts as a fresh install and not as an unfinished "current".
    const Case cases[] = {
        {"current without description", {{"12345/current/fw.bin", "cut"}, {"12345/previous/package.xml", package("B00")}}, true},
        {"current missing", {{"12345/previous/package.xml", package("B00")}}, true},
        {"unreadable description", {{"12345/current/package.xml", "<"}, {"12345/previous/package.xml", package("B00")}}, true},
        {"empty current", {{"12345/current/", ""}, {"12345/previous/package.xml", package("B00")}}, true},
        {"another version", {{"12345/current/package.xml", package("B00")}, {"12345/previous/", ""}}, false},
        {"same version", {{"12345/current/package.xml", package("A00")}}, false},
        {"fresh", {}, false},
    };
    dir.write("package.xml", package("A00"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One object and one mount serve all the cases, so the files of the case before are
        // removed and the empty mount is made again before laying out the next.
        std::filesystem::remove_all(qrn022);
        std::filesystem::create_directories(qrn022);
        layOut(c.qrn022);
        // 0 is the closed state. Setting it by hand lets StartCopyFile open a new list for this
        // case without carrying out the one before.
        quarn->m_copyState = 0;
        ASSERT_TRUE(quarn->StartCopyFile());
        bool sameVersion = false;
        EXPECT_TRUE(quarn->AttachAndCompare(sameVersion));
        EXPECT_EQ(quarn->m_currentIncomplete, c.unfinished);
        if (c.unfinished) {
            EXPECT_FALSE(sameVersion);
            EXPECT_FALSE(quarn->m_previousGetsPackage);
            // The printed entry contains both source and destination, so this excludes deleting or
            // moving "previous" as well as copying or making something in it.
            for (const std::string& entry : queued()) EXPECT_EQ(entry.find(kPrev), std::string::npos) << entry;
        }
    }
}

TEST_F(Rotation, WithoutComponentIdQrn022IsNotTouched) {
    // No id at all, or one id that is no plain folder name beside one that is.
    const char* const packages[] = {
        "<SoftwareComponent vendorVersion=\"A00\"/>",
        "<SoftwareComponent vendorVersion=\"A00\"><SupportedDevices><Device componentID=\"12345\"/>"
        "<Device componentID=\" 7\"/></SupportedDevices></SoftwareComponent>"};
    // Opened once for both packages, since each is turned down before an entry is queued and the
    // list stays open and empty.
    ASSERT_TRUE(quarn->StartCopyFile());
    for (const char* xml : packages) {
        SCOPED_TRACE(xml);
        dir.write("package.xml", xml);
        // Cleared so that the check below sees what this call left. In the second package the good
        // id 12345 comes first, and it must not be kept when " 7", with its leading space, is
        // turned down.
        quarn->m_componentId.clear();
        startLog();
        bool sameVersion = true;
        EXPECT_FALSE(quarn->AttachAndCompare(sameVersion));
        EXPECT_FALSE(sameVersion);
        EXPECT_EQ(quarn->getPIVRError(), PIVR_NOCOMPONENTID);
        EXPECT_TRUE(loggedInOrder({"Entering AttachAndCompare", "Get Component ID failed"}));
        EXPECT_EQ(quarn->m_componentId, "");
        // The missing id has to be noticed before the attach, so the store gets no command at all.
        EXPECT_TRUE(wire().empty());
        EXPECT_TRUE(quarn->m_cfgEntries.empty());
    }
}

TEST_F(Rotation, RefusedEntryEndsAtTheFailureEndWithWhatWasQueued) {
    dir.write("package.xml", package("A00"));
    ASSERT_TRUE(quarn->StartCopyFile());
    // A closed list refuses every entry.
    ASSERT_TRUE(quarn->AddFile("", kDir, MODE_DIRMAKE, DIGEST_MD5));
    // Closes the list with one entry in it. QRN022 is empty, so the call finds a fresh install and
    // tries to queue the same dirmake itself. One entry in the queue and not two shows that this
    // was refused, and the detach must still follow.
    quarn->m_copyState = 0;
    bool sameVersion = false;
    EXPECT_FALSE(quarn->AttachAndCompare(sameVersion));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOCOPYOPEN);
    EXPECT_TRUE(quarn->m_freshInstall);
    EXPECT_EQ(queued(), std::vector<std::string>{"dirmake  > " + kDir});
    EXPECT_EQ(attachEvents(), (std::vector<std::string>{"attach", "detach"}));
}

TEST_F(Rotation, FolderHelpers) {
    layOut({{"a/one", "1"}, {"a/two/", ""}});
    // The old content shows that the list is replaced and not added to. It is emptied even when
    // the folder is missing, as the second call checks.
    std::vector<std::string> names = {"stale"};
    // A backslash counts as a separator, also right after a slash. The names are sorted before
    // comparing because a directory listing has no fixed order.
    EXPECT_TRUE(quarn->system_specific_list_dir("/tmp/QRN022/\\a", names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(quarn->system_specific_list_dir("/tmp/QRN022\\none", names));
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_INTERNALERROR);

    EXPECT_TRUE(string_in_list("two", {"one", "two"}));
    EXPECT_TRUE(string_in_list("Two", {"one", "TWO"}));  // names on FAT
    // Whole names are compared, so a beginning does not match. In the next check the byte 0xCF is
    // 'O' (0x4F) with the top bit set: ignoring case must not drop that bit and take it for a
    // letter.
    EXPECT_FALSE(string_in_list("tw", {"two"}));
    EXPECT_FALSE(string_in_list("two", {"tw\xcf"}));
    // One of the two folders is enough to make an install not fresh, and other names do not count.
    // Starting from true and ending with a change from false to true shows that the method writes
    // both values.
    bool fresh = true;
    quarn->IsFreshInstall({"previous"}, fresh);
    EXPECT_FALSE(fresh);
    quarn->IsFreshInstall({"x", "CURRENT"}, fresh);
    EXPECT_FALSE(fresh);
    quarn->IsFreshInstall({"x", "curren"}, fresh);
    EXPECT_TRUE(fresh);

    // Without the flag MakeFreshInstall refuses, so the state has to be determined before it is
    // called.
    quarn->m_freshInstall = false;
    EXPECT_FALSE(quarn->MakeFreshInstall());
    // An empty vendorVersion is a success that overwrites the old text, not a failure to read it.
    std::string version = "stale";
    dir.write("package.xml", package(""));
    EXPECT_TRUE(quarn->getVendorVersion("package.xml", version));
    EXPECT_EQ(version, "");
}

// The per-file form, which nothing calls: it queues the rotation and the
// package description itself, then every payload file.
struct PerFileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> qrn022;
    std::vector<std::string> queued;  // after the first file; "{D}": the working directory
};

class PerFile : public Rotation {};

TEST_F(PerFile, FreshInstallAndAnotherVersion) {
    // In a fresh install each file goes to both folders. For another version "previous" is
    // emptied, the content of "current" is moved there and the new files go to "current" alone.
    // AttachAndCompare queues no rotation by itself, so these moves come from AddNFile.
    const PerFileCase cases[] = {
        {"fresh",
         {},
         {"dirmake  > " + kDir, "dirmake  > " + kPrev, "dirmake  > " + kCur, "filecopy package.xml > " + kCur +
          "/package.xml", "filecopy package.xml > " + kPrev + "/package.xml", "filecopy {D}/fw.bin > " + kCur +
          "/fw.bin", "filecopy {D}/fw.bin > " + kPrev + "/fw.bin", "filecopy {D}/more.bin > " + kCur +
          "/more.bin", "filecopy {D}/more.bin > " + kPrev + "/more.bin"}},
        {"another version",
         {{"12345/current/package.xml", package("B00")}, {"12345/previous/old.bin", "older"}},
         {"filedelete  > " + kPrev + "/old.bin", "filemove " + kCur + "/package.xml > " + kPrev + "/package.xml",
          "filecopy package.xml > " + kCur + "/package.xml", "filecopy {D}/fw.bin > " + kCur + "/fw.bin",
          "filecopy {D}/more.bin > " + kCur + "/more.bin"}},
    };
    dir.write("fw.bin", "fw");
    dir.write("more.bin", "more");
    dir.write("package.xml", package("A00"));
    for (const PerFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(qrn022);
        std::filesystem::create_directories(qrn022);
        layOut(c.qrn022);
        quarn->m_copyState = 0;
        // The fresh case before leaves this flag set, and the case of another version has to start
        // without it.
        quarn->m_freshInstall = false;
        ASSERT_TRUE(quarn->StartCopyFile());
        // The first file brings the folder work and package.xml with it. The second adds just its
        // own copies.
        EXPECT_TRUE(quarn->AddNFile(dir.file("fw.bin")));
        EXPECT_TRUE(quarn->AddNFile(dir.file("more.bin")));
        std::vector<std::string> wanted;
        for (std::string w : c.queued) {
            // Replaces one "{D}" for each entry, which is enough because it occurs only in the
            // source. The package description is queued by its bare name and has none.
            const size_t at = w.find("{D}");
            if (at != std::string::npos) w.replace(at, 3, dir.path());
            wanted.push_back(w);
        }
        EXPECT_EQ(queued(), wanted);
        EXPECT_EQ(store.attachedStatic(), 0);
    }
    // The events of both cases add up here. Two files were added in each, yet there is one attach
    // and one detach for each case, so the second file does not attach QRN022 again.
    EXPECT_EQ(attachEvents(), (std::vector<std::string>{"attach", "detach", "attach", "detach"}));
}

}  // namespace
