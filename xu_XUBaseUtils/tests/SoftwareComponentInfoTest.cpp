/*
 * Checks how CSoftwareComponentInfo turns the package.xml of the working directory into SPCIInfo
 * entries and finds a display name by four PCI ids. The fixture tests write a package into a
 * scratch directory, query a reader and compare entries flattened to text. Tests that depend on
 * the log or on libxml2's global state run their body through logOf or runInChild, where require
 * takes a distinct number for each check in a body. Unusable input must lead to empty answers and,
 * where the log is checked, to a line that tells why.
 */
#include "SoftwareComponentInfo.h"

#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>

#include <cstdio>

#include "Logger.h"
#include "TestSupport.h"

using testsupport::logOf;
using testsupport::require;
using testsupport::runInChild;
using testsupport::ScratchDir;
using testsupport::WorkingDir;

namespace {

// The device markup is inserted as it is, without escaping, so a caller can also pass broken or
// unusual XML.
std::string package(const std::string& devices) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SoftwareComponent packageID=\"P1\">\n"
           "  <SupportedDevices>\n" +
           devices +
           "  </SupportedDevices>\n"
           "</SoftwareComponent>\n";
}

// The ids cover the formatting cases: three digits that need filling, four that fit, five that
// exceed the width, and both letter cases. The name is in a CDATA section, which must read like
// plain text.
const std::string kDriveA = package(
    "    <Device componentID=\"100\">\n"
    "      <PCIInfo deviceID=\"a54\" subDeviceID=\"2f1\" vendorID=\"1B4B\" subVendorID=\"12345\"/>\n"
    "      <Display lang=\"en\"><![CDATA[Drive A]]></Display>\n"
    "    </Device>\n");

// The values are placed by position and all are strings, so swapping two arguments would still
// compile. Component id and name stay empty because the lookup goes by the four ids alone.
SPCIInfo ids(const std::string& device, const std::string& subDevice, const std::string& vendor,
             const std::string& subVendor) {
    return SPCIInfo{"", device, subDevice, vendor, subVendor, ""};
}

// The separators keep empty fields visible: an entry with just the first two ids set reads
// "|000e|000f|||".
std::string describe(const SPCIInfo& e) {
    return e.strComponentID + "|" + e.strDeviceID + "|" + e.strSubDeviceID + "|" + e.strVendorID + "|" +
           e.strSubVendorID + "|" + e.strMarketingName;
}

std::vector<std::string> describe(const std::vector<SPCIInfo>& entries) {
    std::vector<std::string> out;
    for (const SPCIInfo& e : entries) out.push_back(describe(e));
    return out;
}

class PackageReader : public ::testing::Test {
protected:
    PackageReader() : m_inDir(m_dir.path()) {}

    void writePackage(const std::string& xml) { m_dir.write("package.xml", xml); }
    // A new reader is built for each call, so no state passes from one query to the next; tests
    // about reusing a reader create their own.
    std::vector<std::string> supported() { return describe(CSoftwareComponentInfo().GetSupportedDevices()); }
    std::string nameFor(const SPCIInfo& drive) { return CSoftwareComponentInfo().getMarketingNameForPCIDevice(drive); }

    // The order of these two members matters. The directory must exist before m_inDir enters it,
    // and since destruction runs in reverse, the guard ends before the directory is removed.
    ScratchDir m_dir;
    WorkingDir m_inDir;
};

}  // namespace

TEST_F(PackageReader, ReadsEntryWithZeroFilledIds) {
    writePackage(kDriveA);
    // Ids are filled with zeros to four characters, so "a54" becomes "0a54". Longer ones are not
    // cut, and the letter case is kept.
    EXPECT_EQ(supported(), (std::vector<std::string>{"100|0a54|02f1|1B4B|12345|Drive A"}));
}

TEST_F(PackageReader, OneEntryPerPciInfoInDocumentOrder) {
    writePackage(package(
        "<Device componentID=\"1\">"
        "<PCIInfo deviceID=\"1\" subDeviceID=\"2\" vendorID=\"3\" subVendorID=\"4\"/>"
        "<pciinfo deviceID=\"5\" subDeviceID=\"6\" vendorID=\"7\" subVendorID=\"8\"/>"
        "<DISPLAY>Twin</DISPLAY>"
        "</Device>"
        "<Device componentID=\"2\"><Display>No ids</Display></Device>"
        "<Device componentID=\"3\">"
        "<PCIInfo deviceID=\"abcde\" subDeviceID=\"0\" vendorID=\"ffff\" subVendorID=\"0x1\"/>"
        "<Display>Three</Display>"
        "</Device>"));
    // Element names match in any letter case, both PCIInfo elements share the Display that follows
    // them, and a Device without a PCIInfo gives no entry. Filling works on the text and not the
    // number, so "0x1" becomes "00x1".
    EXPECT_EQ(supported(), (std::vector<std::string>{"1|0001|0002|0003|0004|Twin", "1|0005|0006|0007|0008|Twin",
                                                      "3|abcde|0000|ffff|00x1|Three"}));
}

TEST_F(PackageReader, DisplayNameIsTheFirstFollowingDisplayWithText) {
    writePackage(package(
        // A Display before the PCIInfo is not seen.
        "<Device componentID=\"1\"><Display>Before</Display>"
        "<PCIInfo deviceID=\"1\" subDeviceID=\"1\" vendorID=\"1\" subVendorID=\"1\"/></Device>"
        // Empty Display elements are passed over.
        "<Device componentID=\"2\"><PCIInfo deviceID=\"2\" subDeviceID=\"2\" vendorID=\"2\" subVendorID=\"2\"/>"
        "<Display/><Display><Inner>x</Inner></Display><Other>o</Other><Display>Third</Display>"
        "<Display>Fourth</Display></Device>"
        // Line breaks and blanks inside the text stay.
        "<Device componentID=\"3\"><PCIInfo deviceID=\"3\" subDeviceID=\"3\" vendorID=\"3\" subVendorID=\"3\"/>"
        "<Display>\n  Spread\n  over lines </Display></Device>"));
    // In the second device, the Display whose text sits inside a nested element counts as empty
    // too, so the search goes on past the unrelated element to "Third" and stops there.
    EXPECT_EQ(supported(), (std::vector<std::string>{"1|0001|0001|0001|0001|", "2|0002|0002|0002|0002|Third",
                                                      "3|0003|0003|0003|0003|\n  Spread\n  over lines "}));
}

TEST_F(PackageReader, EveryEntryStartsEmpty) {
    writePackage(package(
        "<Device componentID=\"1\">"
        "<PCIInfo deviceID=\"a\" subDeviceID=\"b\" vendorID=\"c\" subVendorID=\"d\"/><Display>Full</Display>"
        "</Device>"
        // No componentID, no subVendorID, an empty vendorID, no Display.
        "<Device><PCIInfo deviceID=\"e\" subDeviceID=\"f\" vendorID=\"\"/></Device>"));
    // Missing and empty attributes both stay empty and are not filled to "0000". Nothing from the
    // first entry, such as the name "Full", may carry over into the second.
    EXPECT_EQ(supported(), (std::vector<std::string>{"1|000a|000b|000c|000d|Full", "|000e|000f|||"}));
}

TEST_F(PackageReader, SoftwareComponentIsFoundAtAnyDepth) {
    // Cutting at the root element drops the XML declaration, which is allowed only at the very
    // start of a document.
    writePackage("<Bundle><Inner>" + kDriveA.substr(kDriveA.find("<SoftwareComponent")) + "</Inner></Bundle>");
    EXPECT_EQ(supported().size(), 1u);
}

TEST_F(PackageReader, DisplayNameLookupComparesIdsAsNumbers) {
    writePackage(kDriveA);
    EXPECT_EQ(nameFor(ids("a54", "2f1", "1b4b", "12345")), "Drive A");
    // Ids are compared as hexadecimal numbers, so letter case, leading zeros and a "0x" prefix
    // make no difference.
    EXPECT_EQ(nameFor(ids("0A54", "02F1", "0x1b4b", "012345")), "Drive A");
    EXPECT_EQ(nameFor(ids("a54", "2f1", "1b4c", "12345")), "");
    // An empty id is no wildcard: it does not match 12345.
    EXPECT_EQ(nameFor(ids("a54", "2f1", "1b4b", "")), "");
}

TEST_F(PackageReader, LastMatchingEntryGivesTheDisplayName) {
    const std::string pci = "<PCIInfo deviceID=\"1\" subDeviceID=\"2\" vendorID=\"3\" subVendorID=\"4\"/>";
    writePackage(package("<Device componentID=\"1\">" + pci + "<Display>First</Display></Device>"
                         "<Device componentID=\"2\">" + pci + "<Display>Second</Display></Device>"));
    // Both entries have the same ids, and the later one wins.
    EXPECT_EQ(nameFor(ids("1", "2", "3", "4")), "Second");

    writePackage(package("<Device componentID=\"1\">" + pci + "<Display>First</Display></Device>"
                         "<Device componentID=\"2\">" + pci + "</Device>"));
    // The last match decides even when it has no name, so the earlier "First" is not used as a
    // fallback.
    EXPECT_EQ(nameFor(ids("1", "2", "3", "4")), "");
}

TEST_F(PackageReader, EveryQueryReadsTheFileAgain) {
    writePackage(kDriveA);
    CSoftwareComponentInfo reader;
    EXPECT_EQ(reader.GetSupportedDevices().size(), 1u);
    EXPECT_EQ(reader.getMarketingNameForPCIDevice(ids("a54", "2f1", "1b4b", "12345")), "Drive A");

    std::string renamed = kDriveA;
    // The count 7 is the length of "Drive A", so exactly the name is replaced.
    renamed.replace(renamed.find("Drive A"), 7, "Drive B");
    writePackage(renamed);
    EXPECT_EQ(reader.getMarketingNameForPCIDevice(ids("a54", "2f1", "1b4b", "12345")), "Drive B");

    // With the file gone, the same reader must not answer from what it read earlier.
    ASSERT_EQ(std::remove(m_dir.file("package.xml").c_str()), 0);
    EXPECT_TRUE(reader.GetSupportedDevices().empty());
    EXPECT_EQ(reader.getMarketingNameForPCIDevice(ids("a54", "2f1", "1b4b", "12345")), "");
}

TEST_F(PackageReader, MissingPackageGivesNothing) {
    EXPECT_TRUE(supported().empty());
    EXPECT_EQ(nameFor(ids("a54", "2f1", "1b4b", "12345")), "");
}

TEST_F(PackageReader, NameConstructorReadsItsFileInsideTheWorkInectory) {
    m_dir.write("other.xml", kDriveA);
    // A string literal selects the constructor that takes a file name, while a std::string selects
    // the one that takes XML text.
    EXPECT_EQ(CSoftwareComponentInfo("other.xml").GetSupportedDevices().size(), 1u);
    // A leading "/" does not leave the working directory.
    std::string absolute = m_dir.file("other.xml");
    ScratchDir elsewhere;
    WorkingDir inElsewhere(elsewhere.path());
    // The absolute path names an existing file, but it is appended to the current directory, where
    // nothing like it exists. Entering another directory first rules out a hit through the
    // original one.
    EXPECT_TRUE(CSoftwareComponentInfo(absolute.c_str()).GetSupportedDevices().empty());
}

TEST_F(PackageReader, TextConstructorHasNoFileToReadAgain) {
    // A valid package.xml is in place to show that a reader built from text does not turn to it.
    writePackage(kDriveA);
    CSoftwareComponentInfo reader(kDriveA);
    EXPECT_TRUE(reader.GetSupportedDevices().empty());
    EXPECT_EQ(reader.getMarketingNameForPCIDevice(ids("a54", "2f1", "1b4b", "12345")), "");
    // Constructing and destroying the reader is the whole check here: text that is not XML must
    // not bring the process down.
    CSoftwareComponentInfo notXml(std::string("not < xml"));
}

TEST_F(PackageReader, GetNodeSetFindsNodesOrGivesNull) {
    xmlDocPtr doc = xmlReadMemory(kDriveA.data(), static_cast<int>(kDriveA.size()), "mem.xml", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    CSoftwareComponentInfo reader;
    // The caller owns the returned object and must release it with xmlXPathFreeObject. Its nodes
    // belong to the document, so the document is freed last.
    xmlXPathObjectPtr found = reader.GetNodeSet(doc, BAD_CAST "//PCIInfo");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->nodesetval->nodeNr, 1);
    xmlXPathFreeObject(found);
    // No match gives null and not an empty set, so callers need just one check.
    EXPECT_EQ(reader.GetNodeSet(doc, BAD_CAST "//Nothing"), nullptr);
    EXPECT_EQ(reader.GetNodeSet(doc, BAD_CAST "//["), nullptr);
    // This expression is valid but yields a number, which has no node set to hand out.
    EXPECT_EQ(reader.GetNodeSet(doc, BAD_CAST "count(//PCIInfo)"), nullptr);
    EXPECT_EQ(reader.GetNodeSet(nullptr, BAD_CAST "//PCIInfo"), nullptr);
    xmlFreeDoc(doc);
}

TEST_F(PackageReader, LargePackageIsReadWhole) {
    std::string devices;
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        // The longest entry, for 4999, is under 150 characters, so it fits; snprintf would
        // otherwise cut it silently and break the XML.
        char entry[200];
        std::snprintf(entry, sizeof entry,
                      "<Device componentID=\"%d\"><PCIInfo deviceID=\"%x\" subDeviceID=\"1\" vendorID=\"2\" "
                      "subVendorID=\"3\"/><Display>Drive %d</Display></Device>\n",
                      i, i, i);
        devices += entry;
    }
    writePackage(package(devices));
    EXPECT_EQ(supported().size(), static_cast<size_t>(count));
    // The device id is written in hexadecimal, and 4999 is 1387 there, so this finds the very last
    // entry.
    EXPECT_EQ(nameFor(ids("1387", "1", "2", "3")), "Drive 4999");
}

// Files that are not a usable package: no crash, an empty answer and a line
// in the debug log saying the package gave nothing.
TEST(PackageReaderBadFiles, GiveEmptyAnswersAndALogLine) {
    std::string garbage;
    // The factor 7919 is odd, so each run of 256 steps produces every byte value once, zero bytes
    // included.
    for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) % 256);
    std::string deep;
    // 5000 nested elements go beyond libxml2's default depth limit, so the parser gives up
    // although the text is well formed.
    for (int i = 0; i < 5000; ++i) deep = "<a>" + deep + "</a>";
    // The entity "a" holds 10 characters and each further level repeats the one before ten times:
    // e1 gives 100, e2 gives 1000 and e11 would give 10^12. The parser has to refuse this instead
    // of expanding it.
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE SoftwareComponent [<!ENTITY a \"aaaaaaaaaa\">";
    for (int i = 1; i < 12; ++i) {
        std::string prev = "&e" + std::to_string(i - 1) + ";";
        // The first level has to refer to "a", because no entity e0 is declared.
        if (i == 1) prev = "&a;";
        bomb += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) bomb += prev;
        bomb += "\">";
    }
    bomb += "]>";
    const std::string bombBody = "<SoftwareComponent><SupportedDevices><Device componentID=\"1\">"
                                 "<PCIInfo deviceID=\"&e11;\"/></Device></SupportedDevices></SoftwareComponent>";

    struct Case {
        const char* what;
        std::string content;
        bool parses;  // well-formed XML, just not a package
    };
    // The text node of 11,000,000 characters is above libxml2's default limit of 10,000,000, so
    // that case counts as not parsed even though its markup is correct.
    const std::vector<Case> cases = {
        {"not XML", "this is not xml at all", false},
        {"truncated", kDriveA.substr(0, kDriveA.size() / 2), false},
        {"empty", "", false},
        {"binary garbage", garbage, false},
        {"another root", "<Inventory><Device componentID=\"1\"><PCIInfo deviceID=\"1\"/></Device></Inventory>", true},
        {"no SupportedDevices", "<SoftwareComponent><Device componentID=\"1\"/></SoftwareComponent>", true},
        {"too deep", deep, false},
        {"huge text node", package("<Device><PCIInfo deviceID=\"1\"/><Display>" + std::string(11000000, 'x') +
                                   "</Display></Device>"),
         false},
        {"entity expansion", bomb + bombBody, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = logOf([&c] {
            std::FILE* out = std::fopen("package.xml", "wb");
            require(out != nullptr, 20);
            // Writing by size keeps the zero bytes of the garbage case, which a string function
            // would stop at.
            std::fwrite(c.content.data(), 1, c.content.size(), out);
            std::fclose(out);
            CSoftwareComponentInfo reader;
            require(reader.GetSupportedDevices().empty(), 10);
            require(reader.getMarketingNameForPCIDevice(ids("1", "0", "0", "0")).empty(), 11);
        });
        // This line is expected in every case, because a document that failed to parse and one
        // without the expected elements both end in a failed XPath step.
        EXPECT_NE(log.find("CSoftwareComponentInfo::GetSupportedDevices() Error during calculating xpath expression"),
                  std::string::npos)
            << log.substr(0, 2000);
        // Only input the parser rejected also gets the parse message; well-formed XML of another
        // shape is not checked for it.
        if (!c.parses) {
            EXPECT_NE(log.find("/package.xml not parsed successfully \n"), std::string::npos) << log.substr(0, 2000);
        }
    }
}

TEST(PackageReaderLog, MarkerFileOpensBaseUtilsLog) {
    ScratchDir dir;
    dir.write(strEnableLogFileName, "");
    dir.write("package.xml", kDriveA);
    // The logger is one shared instance that stays open once initialized, so the body runs in a
    // child to keep it out of later tests.
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             CSoftwareComponentInfo("package.xml");  // the name form does not open it
                             require(!CLogger::GetInstance()->isInitialized(), 10);
                             // The default constructor is the one that looks for the marker file
                             // and opens the log.
                             CSoftwareComponentInfo reader;
                             require(CLogger::GetInstance()->isInitialized(), 11);
                             // This single lookup has to produce both messages checked below,
                             // which shows that it goes through GetSupportedDevices().
                             reader.getMarketingNameForPCIDevice(ids("a54", "2f1", "1b4b", "12345"));
                         }),
              0);
    std::string log = dir.read("baseutils.log");
    EXPECT_NE(log.find("SoftwareComponentInfo.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find(": CSoftwareComponentInfo::GetSupportedDevices() Got the marketing name/Display name for a "
                       "PCI Device as Drive A\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": CSoftwareComponentInfo::getMarketingNameForPCIDevice() Found a match with PCI Devices "
                       "from package.xml\n"),
              std::string::npos)
        << log;
}

TEST(PackageReaderLog, MissingPackageIsLogged) {
    std::string log = logOf([] {
        CSoftwareComponentInfo reader;
        require(reader.GetSupportedDevices().empty(), 10);
    });
    // Two lines are expected: the missing file is reported first by path, and the query then
    // reports that it has nothing to evaluate.
    EXPECT_NE(log.find("/package.xml doesnt exist\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": CSoftwareComponentInfo::GetSupportedDevices() Error during calculating xpath expression\n"),
              std::string::npos)
        << log;
}

TEST(PackageReaderLog, NoMarkerOrAnOpenLogLeavesBaseUtilsLogAlone) {
    ScratchDir dir;
    // Without the marker file, the default constructor must not create a log.
    ASSERT_EQ(runInChild(dir.path(), [] { CSoftwareComponentInfo reader; }), 0);
    EXPECT_FALSE(dir.exists("baseutils.log"));

    dir.write(strEnableLogFileName, "");
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             // The marker is present now, but the log is already open under
                             // another name, and the reader must keep that one instead of
                             // switching.
                             require(CLogger::GetInstance()->Initialize("debug_inv.log"), 10);
                             CSoftwareComponentInfo reader;
                         }),
              0);
    EXPECT_FALSE(dir.exists("baseutils.log"));
    EXPECT_TRUE(dir.exists("debug_inv.log"));
}

TEST(PackageReaderLog, TextConstructorLogsTheTextAndAFailedParse) {
    std::string log = logOf([] {
        CSoftwareComponentInfo good(std::string("<Marker>text-one</Marker>"));
        CSoftwareComponentInfo bad(std::string("<broken"));
    });
    // The text constructor logs its input as given, so the markup can be searched for literally.
    EXPECT_NE(log.find(": <Marker>text-one</Marker>\n"), std::string::npos) << log;
    EXPECT_NE(log.find(": CSoftwareComponentInfo::CSoftwareComponentInfo(string) Document  not parsed successfully \n"),
              std::string::npos)
        << log;
}

// Destroying a reader leaves libxml2's global state to the rest of the
// process: here an encoding handler registered by someone else.
TEST(PackageReaderLibxml, DestructorLeavesGlobalStateAlone) {
    ScratchDir dir;
    dir.write("package.xml", kDriveA);
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             // The handler is registered before the reader exists. A global
                             // cleanup such as xmlCleanupParser in the destructor would discard
                             // it.
                             xmlCharEncodingHandlerPtr handler =
                                 xmlNewCharEncodingHandler("X-READER-TEST", nullptr, nullptr);
                             require(handler != nullptr, 10);
                             {
                                 CSoftwareComponentInfo reader;
                                 // A successful read makes sure libxml2 was really in use before
                                 // the reader is destroyed at the end of this scope.
                                 require(reader.GetSupportedDevices().size() == 1, 11);
                             }
                             // Comparing the pointer shows that the very same handler is still
                             // registered, not just one with an equal name.
                             require(xmlFindCharEncodingHandler("X-READER-TEST") == handler, 12);
                         }),
              0);
}
