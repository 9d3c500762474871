/*
 * Compares the XML documents of the inventory writer and the update writer byte for byte with
 * expected text. Helpers build device records of each kind, hand them to a writer as plain
 * pointers and capture the result from standard output or from a scratch file. The tests cover the
 * form given to each kind of record, escaping, the reboot element, and the fallback to standard
 * output when the file cannot be used. Tests of log messages run the writers in a child process,
 * because the debug log belongs to the whole process.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "ExpectedDocuments.h"
#include "InventoryXMLWriter.h"
#include "TestSupport.h"
#include "UpdateXMLWriter.h"
#include "XMLWriterUtils.h"

namespace {

using namespace expected;

// A drive as the back ends report it.
std::unique_ptr<CDeviceInfo> drive(int status, const std::string& serial = "S1") {
    std::unique_ptr<CDeviceInfo> d(new CDeviceInfo());
    // The arguments are device, subsystem device, vendor and subsystem vendor, an order that
    // differs from that of the attributes in the document. The numbers appear there as lower-case
    // hex without a prefix, so 0x2f1 becomes "2f1".
    d->setPCIInfo(0xa54, 0x2f1, 0x1b4b, 0x1028);
    d->setDeviceName("Model X");
    d->setComponentType("FRMW");
    d->setDeviceType(CDeviceInfo::PCI_DEVICE);
    d->setDisplay("Drive A");
    d->setVersion("1.0");
    // An empty serial leaves the enum id unset, and the writers are then expected to leave out the
    // enum attribute altogether.
    if (!serial.empty()) d->setEnumId("Serial Number: " + serial);
    d->setStatus(status);
    return d;
}

std::unique_ptr<CDeviceInfo> nonPci(int status) {
    std::unique_ptr<CDeviceInfo> d(new CDeviceInfo());
    d->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
    d->setComponentID("100");
    d->setDisplay("Other");
    d->setComponentType("FRMW");
    d->setVersion("2.0");
    d->setDeviceName("Thing");
    d->setStatus(status);
    // Set even for status 0. An inventory must ignore the text for a successful record, while the
    // update document prints it under a true result.
    d->setErrorMsg("ERROR: Failed to Update Firmware");
    return d;
}

// No device type is set, so the record stands for a failure that belongs to no drive and is
// written as a bare SPStatus without a Device around it.
std::unique_ptr<CDeviceInfo> errorRecord(const std::string& message) {
    std::unique_ptr<CDeviceInfo> d(new CDeviceInfo());
    d->setStatus(DEVICE_STATUS_ERROR_RECORD);
    d->setErrorMsg(message);
    return d;
}

// The pointers are borrowed: records keeps ownership and must outlive any use of the list.
std::vector<CDeviceInfo*> pointers(const std::vector<std::unique_ptr<CDeviceInfo>>& records) {
    std::vector<CDeviceInfo*> list;
    for (const auto& r : records) list.push_back(r.get());
    return list;
}

// The writer's document on standard output, with its result.
template <class Writer>
std::string toStdout(const std::vector<std::unique_ptr<CDeviceInfo>>& records, const std::string& file = "",
                     bool* result = nullptr) {
    // The writer lives in an inner block so that it is destroyed before the captured text is
    // fetched; output it makes up to that point is included.
    testing::internal::CaptureStdout();
    bool ok;
    {
        Writer writer;
        ok = writer.GetXML(pointers(records), file);
    }
    if (result != nullptr) *result = ok;
    return testing::internal::GetCapturedStdout();
}

// The document goes to standard output without -o, and with it replaces the
// file's old content, leaving standard output empty.
template <class Writer>
void expectDocument(const std::vector<std::unique_ptr<CDeviceInfo>>& records, const std::string& expected) {
    // The same records are written twice, by a new writer each time, so both targets must give
    // identical bytes.
    EXPECT_EQ(toStdout<Writer>(records), expected);
    testsupport::ScratchDir dir;
    dir.write("out.xml", "old content that must go");
    EXPECT_EQ(toStdout<Writer>(records, dir.file("out.xml")), "");
    EXPECT_EQ(dir.read("out.xml"), expected);
}

// The spacing is part of the comparison. The inventory form has two blanks before version and
// display, where the update form has one.
const std::string kInvPci =
    "<Device  vendorID=\"1b4b\" deviceID=\"a54\" subVendorID=\"1028\" subDeviceID=\"2f1\"  display=\"Drive A\" "
    "enum = \"Serial Number: S1\" ><Application componentType=\"FRMW\"  version=\"1.0\"  display=\"Model "
    "X\"/></Device>";
// Left open after the Application start tag, because the update form puts an SPStatus inside it
// and each test adds its own result and closing tags.
const std::string kUpdPciStart =
    "<Device  vendorID=\"1b4b\" deviceID=\"a54\" subVendorID=\"1028\" subDeviceID=\"2f1\" display=\"Drive A\" "
    "enum = \"Serial Number: S1\" ><Application componentType=\"FRMW\" version=\"1.0\" display=\"Model X\" >";

}  // namespace

TEST(XMLEscape, ReservedCharactersBecomeEntitiesOthersKeepTheirBytes) {
    EXPECT_EQ(xmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // A tab and the two bytes of a UTF-8 letter pass through unchanged; only the five reserved
    // characters are replaced.
    EXPECT_EQ(xmlEscape("Plain 1.0 \xc3\xa9\t/x"), "Plain 1.0 \xc3\xa9\t/x");
    EXPECT_EQ(xmlEscape(""), "");
}

TEST(InventoryXMLWriter, EmptyListGivesBareDocumentWithoutLineEnd) {
    expectDocument<CInventoryXMLWriter>({}, kInvEmpty);
}

TEST(InventoryXMLWriter, EachRecordKindGivesItsForm) {
    std::vector<std::unique_ptr<CDeviceInfo>> records;
    records.push_back(drive(0));
    records.push_back(drive(0, ""));
    records.push_back(nonPci(0));
    // A PCI drive whose status is not set loses its Device element in the inventory and appears
    // only as a failure. The message is cleared here, so the Message element comes out empty
    // rather than missing.
    records.push_back(drive(DEVICE_STATUS_NOT_SET));
    records.back()->setErrorMsg("");
    records.push_back(errorRecord("Payload directory is not proper."));
    records.push_back(nonPci(1));
    records.push_back(errorRecord("ignored"));
    records.back()->setStatus(0);  // no type, status 0: nothing
    // Seven records give six elements, in the order of the list. The non-PCI record with status 1
    // appears as its error message alone, without component or version.
    const std::string expected =
        kInvHead + kInvPci +
        "<Device  vendorID=\"1b4b\" deviceID=\"a54\" subVendorID=\"1028\" subDeviceID=\"2f1\"  display=\"Drive "
        "A\" ><Application componentType=\"FRMW\"  version=\"1.0\"  display=\"Model X\"/></Device>"
        "<Device  componentID=\"100\" display=\"Other\" ><Application componentType=\"FRMW\" version=\"2.0\" "
        "display=\"Thing\"/></Device>"
        "<SPStatus result = \"false\" ><Message id=\"0\" ></Message></SPStatus>"
        "<SPStatus result = \"false\" ><Message id=\"0\" >Payload directory is not proper.</Message></SPStatus>"
        "<SPStatus result = \"false\" ><Message id=\"0\" >ERROR: Failed to Update Firmware</Message></SPStatus>" +
        kInvTail;
    expectDocument<CInventoryXMLWriter>(records, expected);
}

TEST(UpdateXMLWriter, EmptyListGivesDeviceNotFound) {
    // Unlike the inventory, an update document for an empty list is not bare: it reports that no
    // device was found.
    expectDocument<CUpdateXMLWriter>({}, kNotFound);
}

TEST(UpdateXMLWriter, ErrorRecordGivesBareFailure) {
    std::vector<std::unique_ptr<CDeviceInfo>> records;
    records.push_back(errorRecord("Payload directory is not proper."));
    EXPECT_EQ(toStdout<CUpdateXMLWriter>(records), kPayloadError);
}

TEST(UpdateXMLWriter, EachRecordKindGivesItsForm) {
    std::vector<std::unique_ptr<CDeviceInfo>> records;
    records.push_back(drive(0));
    records.back()->setErrorMsg("Firmware update is successful.");
    records.push_back(drive(1));
    records.back()->setErrorMsg("ERROR: Invalid firmware image");
    records.back()->setRebootRequired(true);  // a failed drive's flag is not looked at
    // In the update form a PCI drive keeps its Device element whatever its status. An unset status
    // gives a false result with an empty message.
    records.push_back(drive(DEVICE_STATUS_NOT_SET, ""));
    records.push_back(nonPci(0));
    records.back()->setErrorMsg("Firmware update is successful.");
    // A failed non-PCI record is treated differently from a failed PCI drive: only a bare SPStatus
    // with its message remains.
    records.push_back(nonPci(1));
    records.push_back(errorRecord("ignored"));
    records.back()->setStatus(0);
    const std::string expected =
        kUpdHead + kUpdPciStart +
        "<SPStatus result = \"true\" ><Message id=\"0\" >Firmware update is successful.</Message></SPStatus>"
        "</Application></Device>" +
        kUpdPciStart +
        "<SPStatus result = \"false\" ><Message id=\"0\" >ERROR: Invalid firmware image</Message></SPStatus>"
        "</Application></Device>"
        "<Device  vendorID=\"1b4b\" deviceID=\"a54\" subVendorID=\"1028\" subDeviceID=\"2f1\" display=\"Drive A\" "
        "><Application componentType=\"FRMW\" version=\"1.0\" display=\"Model X\" ><SPStatus result = \"false\" "
        "><Message id=\"0\" ></Message></SPStatus></Application></Device>"
        "<Device  componentID=\"100\" display=\"Other\" ><Application componentType=\"FRMW\" version=\"2.0\" "
        "display=\"Thing\" ><SPStatus result = \"true\" ><Message id=\"0\" >Firmware update is "
        "successful.</Message></SPStatus></Application></Device>"
        "<SPStatus result = \"false\" ><Message id=\"0\" >ERROR: Failed to Update Firmware</Message></SPStatus>" +
        kUpdTail;
    expectDocument<CUpdateXMLWriter>(records, expected);
}

TEST(UpdateXMLWriter, RebootElementOnceFromUpdatedDrivesOnly) {
    // The element has to come directly after the last Device and before the closing text. That
    // holds because each case ends with an updated non-PCI record, which is written as a Device.
    const std::string tail = "</Device><RebootRequired>1</RebootRequired>" + kUpdTail;
    struct Case {
        const char* name;
        std::vector<std::pair<int, bool>> pciDrives;  // status, reboot flag
        bool nonPciReboot;
        bool expectReboot;
    };
    // One flagged drive with status 0 is enough, and two still give a single element. Statuses 1
    // and -1 both count as not updated, so their flags must have no effect. A flag on the non-PCI
    // record counts just like that of a drive.
    const Case cases[] = {
        {"one of three updated drives", {{0, false}, {0, true}, {0, false}}, false, true},
        {"two updated drives", {{0, true}, {0, true}}, false, true},
        {"updated non-PCI record", {{0, false}}, true, true},
        {"failed and unset drives", {{1, true}, {-1, true}}, false, false},
        {"no flag", {{0, false}}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<CDeviceInfo>> records;
        for (const auto& d : c.pciDrives) {
            records.push_back(drive(d.first));
            records.back()->setRebootRequired(d.second);
        }
        records.push_back(nonPci(0));
        records.back()->setRebootRequired(c.nonPciReboot);
        const std::string doc = toStdout<CUpdateXMLWriter>(records);
        const size_t first = doc.find("<RebootRequired>");
        EXPECT_EQ(first != std::string::npos, c.expectReboot) << c.name;
        if (!c.expectReboot) continue;
        // Searching on from one character behind the first match shows that the element is not
        // repeated for each drive.
        EXPECT_EQ(doc.find("<RebootRequired>", first + 1), std::string::npos) << c.name;
        // Guards the subtraction below, which would wrap around if the document were shorter than
        // the expected tail.
        ASSERT_GE(doc.size(), tail.size()) << c.name;
        EXPECT_EQ(doc.substr(doc.size() - tail.size()), tail) << c.name;
    }
}

// Every value a record carries into a document, with each reserved character.
TEST(XMLWriters, EveryValueIsEscaped) {
    std::unique_ptr<CDeviceInfo> d(new CDeviceInfo());
    // The second to fifth fields are device, subsystem device, vendor and subsystem vendor, as the
    // expected attributes show. Each value holds a reserved character, so a field written without
    // escaping changes the document.
    d->setPCIInfo(SPCIInfo{"", "d&", "sd<", "v>", "sv\"", ""});
    d->setDeviceType(CDeviceInfo::PCI_DEVICE);
    d->setDisplay("Disp'\"");
    d->setEnumId("Serial Number: A\"B");
    d->setComponentType("T<");
    d->setVersion("1&2");
    d->setDeviceName("M>\xc3\xa9");
    d->setErrorMsg("<ok & 'fine'>");
    d->setStatus(0);
    std::vector<std::unique_ptr<CDeviceInfo>> records;
    records.push_back(std::move(d));
    records.push_back(nonPci(0));
    records.back()->setComponentID("1\"00");
    records.push_back(errorRecord("a<b"));

    // Both documents share these four attributes; what follows differs in spacing, so it is
    // spelled out for each writer.
    const std::string pciAttrs =
        "vendorID=\"v&gt;\" deviceID=\"d&amp;\" subVendorID=\"sv&quot;\" subDeviceID=\"sd&lt;\"";
    EXPECT_EQ(toStdout<CInventoryXMLWriter>(records),
              kInvHead + "<Device  " + pciAttrs +
                  "  display=\"Disp&apos;&quot;\" enum = \"Serial Number: A&quot;B\" ><Application "
                  "componentType=\"T&lt;\"  version=\"1&amp;2\"  display=\"M&gt;\xc3\xa9\"/></Device>"
                  "<Device  componentID=\"1&quot;00\" display=\"Other\" ><Application componentType=\"FRMW\" "
                  "version=\"2.0\" display=\"Thing\"/></Device>"
                  "<SPStatus result = \"false\" ><Message id=\"0\" >a&lt;b</Message></SPStatus>" +
                  kInvTail);
    EXPECT_EQ(toStdout<CUpdateXMLWriter>(records),
              kUpdHead + "<Device  " + pciAttrs +
                  " display=\"Disp&apos;&quot;\" enum = \"Serial Number: A&quot;B\" ><Application "
                  "componentType=\"T&lt;\" version=\"1&amp;2\" display=\"M&gt;\xc3\xa9\" ><SPStatus result = "
                  "\"true\" ><Message id=\"0\" >&lt;ok &amp; &apos;fine&apos;&gt;</Message></SPStatus>"
                  "</Application></Device>"
                  "<Device  componentID=\"1&quot;00\" display=\"Other\" ><Application componentType=\"FRMW\" "
                  "version=\"2.0\" display=\"Thing\" ><SPStatus result = \"true\" ><Message id=\"0\" >ERROR: "
                  "Failed to Update Firmware</Message></SPStatus></Application></Device>"
                  "<SPStatus result = \"false\" ><Message id=\"0\" >a&lt;b</Message></SPStatus>" +
                  kUpdTail);
}

// An output file that cannot be opened: the document goes to standard output,
// the result stays true and the debug log says why.
TEST(XMLWriters, UnopenableOutputFileFallsBackToStdout) {
    std::vector<std::unique_ptr<CDeviceInfo>> none;
    const std::string missing = "/nonexistent-dir-for-test/out.xml";
    bool ok = false;
    // The true result means that the document was delivered somewhere, not that the named file was
    // written. A caller cannot detect the fallback from the return value.
    EXPECT_EQ(toStdout<CInventoryXMLWriter>(none, missing, &ok), kInvHead + kInvTail);
    EXPECT_TRUE(ok);
    ok = false;
    EXPECT_NE(toStdout<CUpdateXMLWriter>(none, missing, &ok).find("Device not found"), std::string::npos);
    EXPECT_TRUE(ok);

    // The writers run again here because toStdout works in the test process, where this log is not
    // opened. In the child their documents go to its uncaptured standard output.
    const std::string log = testsupport::logOf([&] {
        CInventoryXMLWriter inventory;
        inventory.GetXML({}, missing);
        CUpdateXMLWriter update;
        update.GetXML({}, missing);
    });
    EXPECT_NE(log.find("CInventoryXMLWriter::GetXML() Unable to open output file " + missing), std::string::npos);
    EXPECT_NE(log.find("CUpdateXMLWriter::GetXML() Unable to open output file " + missing), std::string::npos);
}

TEST(XMLWriters, AFileThatCannotTakeTheWholeDocumentFallsBackToStdout) {
    // The null-writing device opens fine and refuses every byte (ENOSPC), as
    // a full file system does.
    std::vector<std::unique_ptr<CDeviceInfo>> records;
    records.push_back(drive(0));
    const std::string full = "/dev/full";
    bool ok = false;
    EXPECT_EQ(toStdout<CInventoryXMLWriter>(records, full, &ok), kInvHead + kInvPci + kInvTail);
    EXPECT_TRUE(ok);
    ok = false;
    // Only the beginning is compared, position 0 meaning that the captured text starts with it.
    // This is enough to show that the drive reached standard output.
    EXPECT_EQ(toStdout<CUpdateXMLWriter>(records, full, &ok).find(kUpdHead + kUpdPciStart), 0u);
    EXPECT_TRUE(ok);

    // Even the short documents for an empty list must trigger the failure, so it cannot depend on
    // the amount of data.
    const std::string log = testsupport::logOf([&] {
        CInventoryXMLWriter inventory;
        inventory.GetXML({}, full);
        CUpdateXMLWriter update;
        update.GetXML({}, full);
    });
    for (const char* writer : {"CInventoryXMLWriter", "CUpdateXMLWriter"}) {
        EXPECT_NE(log.find(std::string(writer) + "::print() Unable to write output file, writing to standard output"),
                  std::string::npos)
            << log;
        // The message about a written file must be missing as well, otherwise the log would claim
        // success and failure for the same document.
        EXPECT_EQ(log.find(std::string(writer) + "::print() Written XML to output file"), std::string::npos) << log;
    }
}

TEST(XMLWriters, SharedPrintLinesNameTheWritersOwnLine) {
    // One writer succeeds and the other cannot open its file, so the lines of both paths are
    // examined. The relative name "inv.xml" lands in the child's scratch directory.
    const std::string log = testsupport::logOf([] {
        CInventoryXMLWriter inventory;
        inventory.GetXML({}, "inv.xml");
        CUpdateXMLWriter update;
        update.GetXML({}, "/nonexistent-dir-for-test/out.xml");
    });
    unsigned named = 0;
    for (const testsupport::LogLine& l : testsupport::logLines(log)) {
        // 21 is the length of "CInventoryXMLWriter::", so only the class prefix of the message is
        // compared.
        const bool inventory = l.message.compare(0, 21, "CInventoryXMLWriter::") == 0;
        // Other messages of the writers are passed over; only those logged on behalf of the shared
        // open and print helpers are of interest.
        if (l.message.find("::print()") == std::string::npos && l.message.find("Unable to open") == std::string::npos)
            continue;
        ++named;
        EXPECT_EQ(l.file, inventory ? "InventoryXMLWriter.cpp" : "UpdateXMLWriter.cpp") << l.message;
        // Reads the line that the log entry names from the source tree. It must contain the call
        // to a shared helper, which proves that the writer passes its own position on. If the
        // helper logged its own position, the file name check above would fail first.
        const std::string call = testsupport::sourceLine(l.file, l.line);
        EXPECT_TRUE(call.find("printXMLDocument(") != std::string::npos ||
                    call.find("openXMLOutputFile(") != std::string::npos)
            << l.message << " names line " << l.line << ": " << call;
    }
    EXPECT_EQ(named, 6u) << log;  // three lines of each writer
}

TEST(XMLWriters, TraceLinesOfFailuresAndReboot) {
    const std::string log = testsupport::logOf([] {
        std::vector<std::unique_ptr<CDeviceInfo>> records;
        // One failed drive followed by an updated one that needs a reboot makes a single run
        // produce the failure trace as well as the reboot trace. Both output names are relative
        // and so stay in the child's scratch directory.
        records.push_back(drive(1));
        records.push_back(drive(0));
        records.back()->setRebootRequired(true);
        CInventoryXMLWriter inventory;
        inventory.GetXML(pointers(records), "inv.xml");
        CUpdateXMLWriter update;
        update.GetXML(pointers(records), "upd.xml");
    });
    // The ": " in front and the line break behind tie the match to the complete message, so extra
    // text on either side would make it fail.
    EXPECT_NE(log.find(": CInventoryXMLWriter::GetXML() Update failed for one Device\n"), std::string::npos);
    EXPECT_NE(log.find(": CUpdateXMLWriter::GetXML() Update failed for one Device\n"), std::string::npos);
    EXPECT_NE(log.find(": CUpdateXMLWriter::addRebootRequiredStatus() Device need reboot\n"), std::string::npos);
}
