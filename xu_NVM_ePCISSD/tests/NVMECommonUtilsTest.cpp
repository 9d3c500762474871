#include "NVMECommonUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Logger.h"
#include "TestSupport.h"

namespace {

// Components 100 and 200 hold the same numeric ids, written once with leading zeros and capitals
// and once without. A drive with those ids matches both, which lets a test see whether the search
// stops at the first.
const char* const kPackage = R"(<?xml version="1.0" encoding="UTF-8"?>
<Package>
  <SoftwareComponent>
    <SupportedDevices>
      <Device componentID="100">
        <PCIInfo deviceID="0A54" subDeviceID="02F1" vendorID="1B4B" subVendorID="1028"/>
        <Display>Drive A</Display>
      </Device>
      <Device componentID="200">
        <PCIInfo deviceID="a54" subDeviceID="2f1" vendorID="1b4b" subVendorID="1028"/>
        <Display>Drive A</Display>
      </Device>
      <Device componentID="300">
        <PCIInfo deviceID="1234" subDeviceID="0001" vendorID="8086" subVendorID="8086"/>
        <Display>Drive B</Display>
      </Device>
    </SupportedDevices>
  </SoftwareComponent>
</Package>
)";

// Well formed but with no Device entry, as opposed to a package.xml that is absent.
const char* const kPackageWithoutDevices = R"(<?xml version="1.0" encoding="UTF-8"?>
<Package><SoftwareComponent><SupportedDevices/></SoftwareComponent></Package>
)";

// The order is that of setPCIInfo: device, sub-device, vendor, sub-vendor. All four are plain
// unsigned values, so swapped ones would compile unnoticed.
struct Ids {
    unsigned dev, subDev, ven, subVen;
};

// The caller owns the record and releases it through destroy() or a unique_ptr.
CDeviceInfo* drive(const std::string& model, Ids ids) {
    CDeviceInfo* d = new CDeviceInfo();
    d->setPCIInfo(ids.dev, ids.subDev, ids.ven, ids.subVen);
    d->setDeviceName(model);
    return d;
}

std::vector<std::string> models(const std::vector<CDeviceInfo*>& devices) {
    std::vector<std::string> names;
    for (const CDeviceInfo* d : devices) names.push_back(d->getDeviceName());
    return names;
}

void destroy(std::vector<CDeviceInfo*>& devices) {
    // Clearing afterwards leaves no dangling pointers in the caller's vector.
    for (CDeviceInfo* d : devices) delete d;
    devices.clear();
}

// Numeric form of the ids that components 100 and 200 spell as text.
const Ids kSupported{0xa54, 0x2f1, 0x1b4b, 0x1028};
const Ids kOtherSupported{0x1234, 0x1, 0x8086, 0x8086};
// Differs from kSupported in the vendor id alone, so a filter that skipped this one comparison
// would wrongly keep the drive.
const Ids kOtherVendor{0xa54, 0x2f1, 0x8086, 0x1028};

class CommonUtilsTest : public ::testing::Test {
protected:
    // The order of these two members matters. cwd is initialised from dir, and on destruction it
    // goes first, before the directory it points to.
    testsupport::ScratchDir dir;
    testsupport::WorkingDir cwd{dir.path()};
};

// A writer whose GetXML throws, to check that the process ends.
class ThrowingWriter : public IDeviceXMLWriter {
public:
    explicit ThrowingWriter(bool standard) : m_standard(standard) {}
    bool GetXML(const std::vector<CDeviceInfo*>&, std::string) override {
        // The two kinds need different handlers: a runtime_error has a text to log, while an int
        // can only be caught by type or by a catch-all.
        if (m_standard) throw std::runtime_error("disk full");
        throw 7;
    }

private:
    bool m_standard;
};

// Stands in for a writer that finishes normally and reports the given result, so both answers of
// generateXML can be tested without a real document.
class ResultWriter : public IDeviceXMLWriter {
public:
    explicit ResultWriter(bool result) : m_result(result) {}
    bool GetXML(const std::vector<CDeviceInfo*>&, std::string) override { return m_result; }

private:
    bool m_result;
};

// Runs body in a child with the debug log open; returns the exit code and the log.
int inChildWithLog(const std::function<void()>& body, std::string& log) {
    // The directory lives only as long as this call, so the log is read into the caller's string
    // before returning.
    testsupport::ScratchDir logDir;
    // The logger is opened inside the child and leaves the parent's singleton untouched. A body
    // that returns normally gives exit code 0. The relative log name lands in the log directory,
    // so a body that needs package.xml has to change to its own directory after this point.
    const int code = testsupport::runInChild(logDir.path(), [&body] {
        CLogger::GetInstance()->Initialize("t.log");
        body();
    });
    log = logDir.read("t.log");
    return code;
}

}  // namespace

// Ids are compared as numbers, so "0A54" in the package equals 0xa54 from the system. Survivors
// keep their order.
TEST_F(CommonUtilsTest, FilterKeepsListedDrivesByNumericIds) {
    dir.write("package.xml", kPackage);
    // kept lists the models expected to remain, and result is true exactly when that list is not
    // empty.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Ids>> drives;
        std::vector<std::string> kept;
        bool result;
    };
    const Case cases[] = {
        {"leading zero and case do not matter", {{"A", kSupported}}, {"A"}, true},
        {"vendor differs", {{"A", kOtherVendor}}, {}, false},
        {"only the second of three", {{"A", kOtherVendor}, {"B", kOtherSupported}, {"C", kOtherVendor}}, {"B"}, true},
        {"order kept", {{"A", kSupported}, {"X", kOtherVendor}, {"B", kOtherSupported}}, {"A", "B"}, true},
        {"empty list", {}, {}, false},
    };
    for (const Case& c : cases) {
        std::vector<CDeviceInfo*> devices;
        // Each case builds its own records, because the filter edits the vector in place.
        for (const auto& d : c.drives) devices.push_back(drive(d.first, d.second));
        EXPECT_EQ(FilterSupportedDeviceInfo(devices), c.result) << c.name;
        EXPECT_EQ(models(devices), c.kept) << c.name;
        destroy(devices);
    }
}

TEST_F(CommonUtilsTest, FilterAndDisplayNameNeverMatchAnIdThePackageLeftOut) {
    // The entry gives no vendor ids; a drive whose vendor ids read as 0 must
    // not be taken for it, neither by the filter nor by the display-name
    // lookup (the inventory must not name a drive the update refuses).
    dir.write("package.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<Package><SoftwareComponent><SupportedDevices><Device componentID="1">
<PCIInfo deviceID="0A54" subDeviceID="02F1"/><Display>Half</Display>
</Device></SupportedDevices></SoftwareComponent></Package>)");
    // Device and sub-device ids agree with the entry and both vendor ids are 0. Reading an omitted
    // attribute as 0 would therefore make this drive a match.
    std::vector<CDeviceInfo*> devices{drive("A", Ids{0xa54, 0x2f1, 0, 0})};
    setBasicDeviceInfo(devices[0], "Model A", "FRMW");
    // No entry matched, so the display name falls back to the model passed in.
    EXPECT_EQ(devices[0]->getDisplay(), "Model A");
    EXPECT_FALSE(FilterSupportedDeviceInfo(devices));
    EXPECT_TRUE(devices.empty());
}

TEST_F(CommonUtilsTest, FilterWithoutListedDevicesEmptiesTheList) {
    // The missing file has to come first, since the one written for the second pass stays in the
    // directory. The cast gives both elements of the list the same type.
    for (const char* package : {static_cast<const char*>(nullptr), kPackageWithoutDevices}) {
        if (package != nullptr) dir.write("package.xml", package);
        std::vector<CDeviceInfo*> devices{drive("A", kSupported), drive("B", kOtherSupported)};
        EXPECT_FALSE(FilterSupportedDeviceInfo(devices));
        EXPECT_TRUE(devices.empty());
    }
}

// Reads the filter's log for a mixed list, for an early match and for a package without devices.
TEST_F(CommonUtilsTest, FilterLogsEachStep) {
    dir.write("package.xml", kPackage);
    const std::string pkgDir = dir.path();
    std::string log;
    ASSERT_EQ(inChildWithLog(
                  [&pkgDir] {
                      // The child starts in the log directory, so it has to move to where
                      // package.xml lies before filtering.
                      testsupport::WorkingDir here(pkgDir);
                      std::vector<CDeviceInfo*> devices{drive("A", kOtherVendor), drive("B", kOtherSupported),
                                                        drive("C", kOtherVendor)};
                      FilterSupportedDeviceInfo(devices);
                      destroy(devices);
                  },
                  log),
              0);
    // Each line is searched for on its own, so their order is not checked. System ids are logged
    // as hex without leading zeros, a54, while package ids appear as written, 0A54. Element
    // numbers refer to the positions before filtering: B is element 1 although it ends up alone.
    for (const std::string& line : {
             std::string("NVMECommonUtils::FilterDeviceInfo Found 3 set of supported devies from package.xml \n"),
             std::string("NVMECommonUtils::FilterDeviceInfo Device vector size before filtering 3\n"),
             std::string("NVMECommonUtils::FilterDeviceInfo From system  Device ID a54 SubDevice ID 2f1 Vendor ID "
                         "8086 SubVendor ID 1028\n"),
             std::string("NVMECommonUtils::FilterDeviceInfo From package.xml Device ID 0A54 SubDevice ID 02F1 "
                         "Vendor ID 1B4B SubVendor ID 1028\n"),
             std::string("NVMECommonUtils::FilterDeviceInfo Failed to find a match with package.xml for device "
                         "element 0 in device vector and  hence skipping this Drive \n"),
             std::string("NVMECommonUtils::FilterDeviceInfo Match Found with package.xml for device for element 1 "
                         "in device vector \n"),
             std::string("NVMECommonUtils::FilterDeviceInfo Failed to find a match with package.xml for device "
                         "element 2 in device vector and  hence skipping this Drive \n"),
             std::string("NVMECommonUtils::FilterDeviceInfo device vector size after filtering 1\n"),
         })
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // The first matching entry decides: the two entries behind it are not examined.
    ASSERT_EQ(inChildWithLog(
                  [&pkgDir] {
                      testsupport::WorkingDir here(pkgDir);
                      std::vector<CDeviceInfo*> devices{drive("A", kSupported)};
                      FilterSupportedDeviceInfo(devices);
                      destroy(devices);
                  },
                  log),
              0);
    // Counts how many package entries were compared. Component 200 would match this drive too, so
    // a count of 1 shows that the search ended at component 100.
    size_t examined = 0;
    for (size_t at = log.find("From package.xml"); at != std::string::npos; at = log.find("From package.xml", at + 1))
        ++examined;
    EXPECT_EQ(examined, 1u);
    EXPECT_NE(log.find("Match Found with package.xml for device for element 0 in device vector \n"), std::string::npos);

    // Replaces the earlier package.xml in the same directory.
    dir.write("package.xml", kPackageWithoutDevices);
    ASSERT_EQ(inChildWithLog(
                  [&pkgDir] {
                      testsupport::WorkingDir here(pkgDir);
                      std::vector<CDeviceInfo*> devices;
                      FilterSupportedDeviceInfo(devices);
                  },
                  log),
              0);
    EXPECT_NE(log.find("NVMECommonUtils::FilterDeviceInfo Could not find any devies from package.xml or "
                       "package.xml is not present \n\n"),
              std::string::npos);
}

// A listed drive shows the package's Display text, while its device name stays the model. An
// unlisted one shows the model in both places.
TEST_F(CommonUtilsTest, BasicDeviceInfoTakesTheDisplayNameFromThePackage) {
    dir.write("package.xml", kPackage);
    std::unique_ptr<CDeviceInfo> listed(drive("", kOtherSupported));
    setBasicDeviceInfo(listed.get(), "Model B", "FRMW");
    EXPECT_EQ(listed->getDisplay(), "Drive B");
    EXPECT_EQ(listed->getDeviceName(), "Model B");
    EXPECT_EQ(listed->getComponentType(), "FRMW");
    EXPECT_EQ(listed->getDeviceType(), CDeviceInfo::PCI_DEVICE);

    std::unique_ptr<CDeviceInfo> unlisted(drive("", kOtherVendor));
    setBasicDeviceInfo(unlisted.get(), "Model X", "FRMW");
    EXPECT_EQ(unlisted->getDisplay(), "Model X");
}

TEST(IdentifyText, EndsAtANulIsTrimmedAndKeepsOnlyPrintableAscii) {
    // The text is cut at the first NUL before it is trimmed, so "blank " followed by NULs becomes
    // "blank". Fields with embedded NULs are built with an explicit length, as a string made from
    // a bare literal would end at the first one. Replacement works per byte: the two bytes c3 a9
    // give two question marks. Some literals are split because a hex escape would otherwise take
    // in the hex digits that follow it.
    struct Case {
        std::string field;
        std::string text;
    } cases[] = {
        {"Sim NVMe 1.6TB      ", "Sim NVMe 1.6TB"},
        {"  inner  blanks  ", "inner  blanks"},
        {std::string("NUL\0PADDED\0\0", 13), "NUL"},
        {std::string("blank \0\0\0", 9), "blank"},
        {"\x01" "ctl\x7f" "del", "?ctl?del"},
        {"caf\xc3\xa9 \xff", "caf?? ?"},
        {"<&\"'>", "<&\"'>"},  // printable: the document writers escape it
        {std::string(8, '\0'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The length is passed along because an identify field need not end in a NUL.
        EXPECT_EQ(identifyText(reinterpret_cast<const uint8_t*>(c.field.data()), c.field.size()), c.text);
    }
}

// A RAID drive's texts lose their NULs wherever they stand; the direct
// path's end at the first one.
TEST(IdentifyText, ARaidTextIsTrimmedThenLosesEveryNul) {
    struct Case {
        std::string field;
        std::string direct;
        std::string raid;
    } cases[] = {
        {std::string("RS05\0HIDDEN  ", 13), "RS05", "RS05HIDDEN"},
        {std::string("1.2\0\0\0\0\0", 8), "1.2", "1.2"},
        {std::string("\0\0LEAD", 6), "", "LEAD"},
        {std::string("  a\0b c  ", 9), "a", "ab c"},
        // Trimmed before the NULs go: a blank they hid stays.
        {std::string("end \0", 5), "end", "end "},
        {std::string("\0 x", 3), "", " x"},
        {std::string("\0\x01\xff\0<&", 6), "", "??" "<&"},
        {std::string(8, '\0'), "", ""},
        {"Sim NVMe 1.6TB      ", "Sim NVMe 1.6TB", "Sim NVMe 1.6TB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raid);
        const uint8_t* field = reinterpret_cast<const uint8_t*>(c.field.data());
        EXPECT_EQ(identifyText(field, c.field.size()), c.direct);
        EXPECT_EQ(raidIdentifyText(field, c.field.size()), c.raid);
    }
}

// A failure that belongs to no drive is still delivered through the device list, as one record
// marked by its status and without a device type.
TEST_F(CommonUtilsTest, ErrorRecordCarriesOnlyTheMessage) {
    std::vector<CDeviceInfo*> devices;
    setErrorDeviceInfo(devices, "Payload directory is not proper.");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->getStatus(), DEVICE_STATUS_ERROR_RECORD);
    EXPECT_EQ(devices[0]->getErrorMsg(), "Payload directory is not proper.");
    EXPECT_EQ(devices[0]->getDeviceType(), CDeviceInfo::NO_DEVICE_TYPE);
    destroy(devices);
}

// Tries a missing writer, one that reports failure and one that reports success, in that order.
TEST_F(CommonUtilsTest, GenerateXMLReportsTheWritersResult) {
    std::vector<CDeviceInfo*> devices;
    std::string name;
    std::string log;
    ASSERT_EQ(inChildWithLog(
                  [&] {
                      std::unique_ptr<IDeviceXMLWriter> none;
                      // Test macros in the child would not be counted by the parent, so each step
                      // has its own exit code. A 3, 4 or 5 names the step that went wrong.
                      if (generateXML(none, devices, name)) _exit(3);
                      std::unique_ptr<IDeviceXMLWriter> failing(new ResultWriter(false));
                      if (generateXML(failing, devices, name)) _exit(4);
                      std::unique_ptr<IDeviceXMLWriter> working(new ResultWriter(true));
                      if (!generateXML(working, devices, name)) _exit(5);
                  },
                  log),
              0);
    EXPECT_NE(log.find("ERROR: Failed to create auto_ptr to CUpdateXMLWriter\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR: Failed to create XML file for update.\n"), std::string::npos);
    EXPECT_NE(log.find("INFO: Successfully created XML file for update.\n"), std::string::npos);
    // An empty device list is worth a warning but is no failure, since the call with the working
    // writer still has to return true.
    EXPECT_NE(log.find("WARNING: deviceInfo is empty. There seems to be no NVMe PCISSD disk ??\n"), std::string::npos);
}

// generateXML does not pass the exception on but ends the process, which is why it must run in a
// child here. Had it returned, the exit code would be 0.
TEST_F(CommonUtilsTest, ThrowingWriterEndsTheProcessWithExitCode1) {
    std::vector<CDeviceInfo*> devices;
    std::string name;
    std::string log;
    EXPECT_EQ(inChildWithLog(
                  [&] {
                      std::unique_ptr<IDeviceXMLWriter> writer(new ThrowingWriter(true));
                      generateXML(writer, devices, name);
                  },
                  log),
              1);
    EXPECT_NE(log.find("ERROR: pDeviceXmlWriter->GetXML() created an exception and it is caught !\n"),
              std::string::npos);
    // The text of a standard exception reaches the log.
    EXPECT_NE(log.find("Exception Is: disk full\n"), std::string::npos);

    EXPECT_EQ(inChildWithLog(
                  [&] {
                      // This writer throws an int, which carries no text, so only the general line
                      // is expected.
                      std::unique_ptr<IDeviceXMLWriter> writer(new ThrowingWriter(false));
                      generateXML(writer, devices, name);
                  },
                  log),
              1);
    EXPECT_NE(log.find("ERROR: pDeviceXmlWriter->GetXML() created an unkown exception\n"), std::string::npos);
}
