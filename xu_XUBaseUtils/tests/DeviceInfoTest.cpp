/*
 * Fixes the behaviour of the drive record: its defaults, its plain accessors, the conversions done
 * by some setters and getters, its three different comparisons and its copy rules. The comparison
 * tests start from two equal records made by comparable(), then change one member at a time and
 * expect a mismatch. The tests of logged setters run them inside testsupport::logOf and examine
 * the returned text. The last tests separate what a copy duplicates from what it shares.
 */
#include "DeviceInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "TestSupport.h"

namespace {

// A record with every compared member set, for the comparison tests.
CDeviceInfo comparable() {
    // Two calls give records that are equal but independent. The ids keep letters and a leading
    // zero, such as 0a54 and 02f1, so that the tests can show that the comparison works on the
    // text.
    CDeviceInfo d;
    d.setComponentType("FRMW");
    d.setComponentID("100");
    d.setVersion("1.2");
    d.setDisplay("Drive A");
    d.setDetail("detail");
    d.setFilePath("a/b.exe");
    d.setEnumId("Serial Number: S1");
    d.setFQDDInfo("fqdd");
    d.setPCIInfo(SPCIInfo{"c1", "0a54", "02f1", "1b4b", "12345", "Drive A"});
    d.setBDFInfo(_BDFInfo{3, 0x40, 0, 1});
    return d;
}

}  // namespace

TEST(DeviceInfo, NewRecordHasDefaults) {
    CDeviceInfo d;
    EXPECT_EQ(d.getStatus(), DEVICE_STATUS_NOT_SET);
    // Pins the number behind the constant. It differs from 0, so CUpdateXMLWriter::GetXML would
    // report an untouched record as a failure.
    EXPECT_EQ(d.getStatus(), -1);
    EXPECT_EQ(d.getDeviceType(), CDeviceInfo::NO_DEVICE_TYPE);
    EXPECT_EQ(d.getParentDeviceType(), 0);
    EXPECT_EQ(d.getDependencyType(), CDeviceInfo::HARD_DEPENDENCY);
    // The default is the hard kind with value 1, not a zero.
    EXPECT_EQ(d.getDependencyType(), 1);
    EXPECT_EQ(d.getDeviceHandle(), nullptr);
    EXPECT_EQ(d.getMessageID(), 0);
    EXPECT_EQ(d.getUpdateStatus(), 0);
    EXPECT_FALSE(d.getRebootRequired());
    EXPECT_FALSE(d.getColdPowerCycleRequired());
    EXPECT_EQ(d.getDeviceUdpateID(), 0u);
    EXPECT_EQ(d.getDeviceSpecificID(), 0u);
    EXPECT_EQ(d.getBus(), 0);
    EXPECT_EQ(d.get_DeviceBus(), 0);
    EXPECT_EQ(d.get_DeviceBusFunction(), 0);
    _BDFInfo bdf = d.getBDFInfo();
    EXPECT_EQ(bdf.segment, 0);
    EXPECT_EQ(bdf.bus, 0);
    EXPECT_EQ(bdf.device, 0);
    EXPECT_EQ(bdf.function, 0);
    // The getters are read into one list of strings, so a failure shows the unexpected text but
    // not which getter gave it.
    for (const std::string& text :
         {d.getReleaseID(), d.getComponentID(), d.getParentComponentID(), d.getComponentType(),
          d.getDeviceName(), d.getVersion(), d.getDependencyContext(), d.getErrorMsg(),
          d.getDisplay(), d.getDetail(), d.getCurrentVersion(), d.getEnumId(),
          d.getDeviceIdentifier(), d.getFQDDInfo(), d.getPCIInfo().strDeviceID,
          d.getPCIInfo().strMarketingName, d.getSystemInfo()->strSystemID})
        EXPECT_EQ(text, "");
    EXPECT_TRUE(d.getDepenendencyPlatforms().empty());
    EXPECT_TRUE(d.getParentPCIInfo().empty());
    EXPECT_TRUE(d.getDependencyOS().empty());
    EXPECT_TRUE(d.getApplicationInfo()->empty());
}

TEST(DeviceInfo, AccessorsStoreWhatTheyAreGiven) {
    CDeviceInfo d;
    // Only the address matters; the record must hand the same pointer back.
    int handle = 0;
    d.setStatus(DEVICE_STATUS_FAILED);
    d.setErrorMsg("ERROR: Failed to Update Firmware");
    d.setDeviceType(CDeviceInfo::PCI_DEVICE);
    d.setDependencyType(CDeviceInfo::SOFT_DEPENDENCY);
    d.setDeviceHandle(&handle);
    d.setRebootRequired(true);
    // The largest 32-bit value here and the largest 16-bit value below show that the ids are not
    // narrowed or turned negative.
    d.setDeviceUdpateID(0xFFFFFFFFu);
    d.setDeviceSpecificID(0xFFFF);
    d.setDependencyPlatforms({"0x1", "0x2"});
    d.setParentPCIInfo({SPCIInfo{"", "a", "b", "c", "d", ""}});
    SOSInfo os;
    os.strBuildNumber = "77";
    d.setDependencyOS({os});
    XUMCSystemInfo sys{"id", "name", "model", "tag"};
    d.setSystemInfo(&sys);
    // Changed after the call to show that the record took a copy and does not keep the pointer:
    // the getter must still return "id".
    sys.strSystemID = "changed later";

    EXPECT_EQ(d.getStatus(), 1);
    EXPECT_EQ(d.getErrorMsg(), "ERROR: Failed to Update Firmware");
    EXPECT_EQ(d.getDeviceType(), CDeviceInfo::PCI_DEVICE);
    EXPECT_EQ(d.getDependencyType(), CDeviceInfo::SOFT_DEPENDENCY);
    EXPECT_EQ(d.getDeviceHandle(), &handle);
    EXPECT_TRUE(d.getRebootRequired());
    EXPECT_EQ(d.getDeviceUdpateID(), 0xFFFFFFFFu);
    EXPECT_EQ(d.getDeviceSpecificID(), 0xFFFF);
    EXPECT_EQ(d.getDepenendencyPlatforms(), (std::vector<std::string>{"0x1", "0x2"}));
    // An assertion rather than an expectation, because the next line reads element 0.
    ASSERT_EQ(d.getParentPCIInfo().size(), 1u);
    EXPECT_EQ(d.getParentPCIInfo()[0].strSubVendorID, "d");
    ASSERT_EQ(d.getDependencyOS().size(), 1u);
    EXPECT_EQ(d.getDependencyOS()[0].strBuildNumber, "77");
    EXPECT_EQ(d.getSystemInfo()->strSystemID, "id");
    EXPECT_EQ(d.getSystemInfo()->strServiceTag, "tag");
}

TEST(DeviceInfo, NumericPciIdsBecomeLowerHexWithoutLeadingZeros) {
    CDeviceInfo d;
    // Fills all six text members first, so the numeric overload has to replace the ids and also
    // clear the component id and the marketing name.
    d.setPCIInfo(SPCIInfo{"comp", "x", "x", "x", "x", "Old name"});
    // The arguments are device, sub-device, vendor and sub-vendor. 0x0A54 must become "a54",
    // without padding, and 0 must become "0" rather than an empty text.
    d.setPCIInfo(0x0A54, 0x0001, 0x1F00, 0);
    SPCIInfo ids = d.getPCIInfo();
    EXPECT_EQ(ids.strComponentID, "");
    EXPECT_EQ(ids.strDeviceID, "a54");
    EXPECT_EQ(ids.strSubDeviceID, "1");
    EXPECT_EQ(ids.strVendorID, "1f00");
    EXPECT_EQ(ids.strSubVendorID, "0");
    EXPECT_EQ(ids.strMarketingName, "");

    // Eight digits must come out, so the value is not cut to 16 bits.
    d.setPCIInfo(0xFFFFFFFFu, 0, 0, 0);
    EXPECT_EQ(d.getPCIInfo().strDeviceID, "ffffffff");
}

TEST(DeviceInfo, NumericPciIdsAreLogged) {
    std::string log = testsupport::logOf([] {
        CDeviceInfo d;
        d.setPCIInfo(0x0A54, 0x0001, 0x1F00, 0);
    });
    // The fixed start of a log line from this source file; the loop uses it to find each record.
    const std::string prefix =
        std::string(testsupport::kLogStamp) + ": " + std::string(11, ' ') + "DeviceInfo.cpp:";
    std::vector<std::string> messages = {"CDeviceInfo::setPCIInfo() Device id  a54",
                                         "CDeviceInfo::setPCIInfo() SubDevice id  1",
                                         "CDeviceInfo::setPCIInfo() Vendor id  1f00",
                                         "CDeviceInfo::setPCIInfo() SubVendor id  0"};
    std::string::size_type at = 0;
    for (const std::string& message : messages) {
        // The search goes on from the end of the previous line, so the four messages must appear
        // in this order.
        at = log.find(prefix, at);
        ASSERT_NE(at, std::string::npos) << log;
        std::string::size_type end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = log.substr(at, end - at);
        EXPECT_EQ(line.substr(line.size() - message.size()), message) << line;
        // Exactly five characters must stand between the colon after the file name and the next
        // separator.
        EXPECT_EQ(line.substr(prefix.size() + 5, 2), ": ") << line;
        at = end;
    }
    // Searching on from the last line proves that no fifth record from this source file follows.
    EXPECT_EQ(log.find(prefix, at), std::string::npos) << "more than four lines:\n" << log;
}

TEST(DeviceInfo, BdfLocationIsStoredAndLoggedWithoutSegment) {
    std::string log = testsupport::logOf([] {
        CDeviceInfo d;
        d.setBDFInfo(200, 31, 7, 0xABCD);
        // The record lives only inside the logged call, so the stored values are checked there,
        // the segment included.
        _BDFInfo bdf = d.getBDFInfo();
        testsupport::require(bdf.bus == 200 && bdf.device == 31 && bdf.function == 7 && bdf.segment == 0xABCD, 1);
    });
    EXPECT_NE(log.find("CDeviceInfo::setBDFInfo() Bus Number is  200\n"), std::string::npos) << log;
    EXPECT_NE(log.find("CDeviceInfo::setBDFInfo() Device Number is  31\n"), std::string::npos);
    EXPECT_NE(log.find("CDeviceInfo::setBDFInfo() Function Number is  7\n"), std::string::npos);
    // 43981 is 0xABCD in decimal, the segment given above; it must not show up in the log.
    EXPECT_EQ(log.find("43981"), std::string::npos);
    // Three line ends mean one line each for bus, device and function and no further line in
    // another format.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST(DeviceInfo, FilePathUsesSlashesAndTheSecureBase) {
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    ASSERT_EQ(strDownloadBaseAddress.rfind("https://", 0), 0u);
    // The path is appended directly, so the base has to bring the separating slash.
    ASSERT_EQ(strDownloadBaseAddress.back(), '/');
    CDeviceInfo d;
    d.setFilePath("a\\b\\c.exe");
    EXPECT_EQ(d.getFilePath(), strDownloadBaseAddress + "a/b/c.exe");
    // Asked twice on purpose: the getter must build its result anew and not add the base to the
    // stored path again.
    EXPECT_EQ(d.getFilePath(), strDownloadBaseAddress + "a/b/c.exe");

    CDeviceInfo plain;
    plain.setFilePath("");
    // An empty path gives the bare base address, not an empty text.
    EXPECT_EQ(plain.getFilePath(), strDownloadBaseAddress);
}

TEST(DeviceInfo, EqualityOperatorComparesDependencyIdentity) {
    CDeviceInfo a = comparable();
    CDeviceInfo b = comparable();
    EXPECT_TRUE(a == b);

    // Members outside the comparison do not matter.
    SPCIInfo renamed = b.getPCIInfo();
    // The marketing name, enum id and status are changed together; none of them may break the
    // match.
    renamed.strMarketingName = "Other";
    b.setPCIInfo(renamed);
    b.setEnumId("other");
    b.setStatus(DEVICE_STATUS_SUCCESS);
    EXPECT_TRUE(a == b);

    // Each entry changes one compared member. The values differ in letter case or leading zeros
    // where possible: "0A54" must not match "0a54", nor "2f1" match "02f1", though the numbers are
    // the same.
    const std::vector<std::function<void(CDeviceInfo&)>> changes = {
        [](CDeviceInfo& d) { d.setComponentType("APAC"); },
        [](CDeviceInfo& d) { d.setComponentID("101"); },
        [](CDeviceInfo& d) { d.setDependencyType(CDeviceInfo::SOFT_DEPENDENCY); },
        [](CDeviceInfo& d) { d.setVersion("1.3"); },
        [](CDeviceInfo& d) { d.setDisplay("drive a"); },
        [](CDeviceInfo& d) { d.setDetail("x"); },
        [](CDeviceInfo& d) { d.setFilePath("a/c.exe"); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strComponentID = "c2"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strDeviceID = "0A54"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strSubDeviceID = "2f1"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strVendorID = "1B4B"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strSubVendorID = "1"; d.setPCIInfo(p); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // A new record for each entry keeps the changes from piling up, so a mismatch comes from
        // that one member.
        CDeviceInfo changed = comparable();
        changes[i](changed);
        EXPECT_FALSE(a == changed) << "change " << i;
    }
}

TEST(DeviceInfo, CheckForEqualityIgnoresSegmentOnly) {
    CDeviceInfo a = comparable();
    CDeviceInfo b = comparable();
    // Only the first location number, 3 turned into 9, and the display differ, and the records
    // must still match. The display does count for operator==.
    b.setBDFInfo(_BDFInfo{9, 0x40, 0, 1});
    b.setDisplay("different display");
    EXPECT_TRUE(a.checkForEquality(&b));

    // Here the enum id, the FQDD text and the three remaining location numbers count, which the
    // MIC comparison below or operator== leaves out or does not cover.
    const std::vector<std::function<void(CDeviceInfo&)>> changes = {
        [](CDeviceInfo& d) { d.setComponentType("x"); },
        [](CDeviceInfo& d) { d.setComponentID("x"); },
        [](CDeviceInfo& d) { d.setVersion("x"); },
        [](CDeviceInfo& d) { d.setEnumId("x"); },
        [](CDeviceInfo& d) { d.setFQDDInfo("x"); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strComponentID = "x"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strVendorID = "x"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { d.setBDFInfo(_BDFInfo{3, 0x41, 0, 1}); },
        [](CDeviceInfo& d) { d.setBDFInfo(_BDFInfo{3, 0x40, 1, 1}); },
        [](CDeviceInfo& d) { d.setBDFInfo(_BDFInfo{3, 0x40, 0, 2}); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        CDeviceInfo changed = comparable();
        changes[i](changed);
        EXPECT_FALSE(a.checkForEquality(&changed)) << "change " << i;
    }
}

TEST(DeviceInfo, CheckForEqualityMicLetsAnEmptyVersionMatch) {
    CDeviceInfo a = comparable();
    CDeviceInfo b = comparable();
    // An empty version acts as a wildcard, whichever of the two records holds it, so both
    // directions are tried.
    b.setVersion("");
    EXPECT_TRUE(a.checkForEqualityMIC(&b));
    EXPECT_TRUE(b.checkForEqualityMIC(&a));
    // Two versions that are both given must be equal: 1.3 against 1.2 fails.
    b.setVersion("1.3");
    EXPECT_FALSE(a.checkForEqualityMIC(&b));
    // With the version equal again, a different enum id and location must not matter, unlike in
    // checkForEquality.
    b.setVersion("1.2");
    b.setEnumId("other");
    b.setBDFInfo(_BDFInfo{0, 0, 0, 0});
    EXPECT_TRUE(a.checkForEqualityMIC(&b));

    // The versions stay equal in these cases, so each mismatch must come from the one id or
    // component member that was changed.
    const std::vector<std::function<void(CDeviceInfo&)>> changes = {
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strDeviceID = "x"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strSubVendorID = "x"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { SPCIInfo p = d.getPCIInfo(); p.strComponentID = "x"; d.setPCIInfo(p); },
        [](CDeviceInfo& d) { d.setComponentType("x"); },
        [](CDeviceInfo& d) { d.setComponentID("x"); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        CDeviceInfo changed = comparable();
        changes[i](changed);
        EXPECT_FALSE(a.checkForEqualityMIC(&changed)) << "change " << i;
    }
}

TEST(DeviceInfo, ApplicationRecordsAreOwnedAndCopiedDeeply) {
    CDeviceInfo d;
    // A null record is ignored, not stored: the list stays empty here and keeps its single entry
    // further down.
    d.setApplicationInfo(nullptr);
    EXPECT_TRUE(d.getApplicationInfo()->empty());

    // The record takes ownership of the pointer, so the test has no delete for it.
    d.setApplicationInfo(new CDeviceApplicationInfo{"app", "1.0", "/p", "desc"});
    d.setApplicationInfo(nullptr);
    ASSERT_EQ(d.getApplicationInfo()->size(), 1u);

    CDeviceInfo copy(d);
    ASSERT_EQ(copy.getApplicationInfo()->size(), 1u);
    // Different pointers with equal content show a deep copy; a shared pointer would be deleted
    // twice.
    EXPECT_NE(copy.getApplicationInfo()->front(), d.getApplicationInfo()->front());
    EXPECT_EQ(copy.getApplicationInfo()->front()->strVersion, "1.0");

    CDeviceInfo assigned;
    assigned.setApplicationInfo(new CDeviceApplicationInfo{"old", "", "", ""});
    // Assignment must replace the old list, not add to it: one entry remains and its name is
    // "app".
    assigned = d;
    ASSERT_EQ(assigned.getApplicationInfo()->size(), 1u);
    EXPECT_EQ(assigned.getApplicationInfo()->front()->strName, "app");
    EXPECT_NE(assigned.getApplicationInfo()->front(), d.getApplicationInfo()->front());

    const CDeviceInfo& alias = assigned;
    // An assignment that emptied its own list before copying would lose the record here.
    assigned = alias;  // self-assignment keeps the record
    EXPECT_EQ(assigned.getApplicationInfo()->front()->strName, "app");

    // operator== takes its argument by value: the original keeps its records.
    EXPECT_TRUE(d == d);
    EXPECT_EQ(d.getApplicationInfo()->front()->strName, "app");
    // Each of d, copy and assigned deletes only its own record (ASan checks).
}

TEST(DeviceInfo, CopiesShareTheBackEndHandle) {
    int handle = 0;
    CDeviceInfo d;
    d.setDeviceHandle(&handle);
    // Unlike the application records, the handle is copied as a bare pointer. It points to a local
    // variable, so neither record may delete it.
    CDeviceInfo copy(d);
    EXPECT_EQ(copy.getDeviceHandle(), &handle);
}
