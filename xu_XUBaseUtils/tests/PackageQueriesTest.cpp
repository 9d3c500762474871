/*
 * Checks the answers CSoftwareComponentInfo gives about a software package description. The
 * fixture works in a scratch directory; a test writes package.xml there, lets a reader query it
 * and compares the results, often flattened to strings, and reads log text back through DebugLog.
 * Two pieces of reader state matter: the document held from the last parse, which some queries
 * reuse and others replace, and the context map, which outlives a parse. The order of writes and
 * queries is therefore part of several tests. Later tests cover dependency records, which the
 * caller must delete, and helpers working on libxml2 nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PlatformFakes.h"
#include "SoftwareComponentInfo.h"
#include "TestSupport.h"

using namespace testsupport;
using Lines = std::vector<std::string>;

namespace {

// `attributes` is pasted directly behind the element name, so a non-empty value must begin with a
// space, as in " vendorVersion=\"1.2.3\"". Nothing is escaped; `inside` has to be well-formed XML
// content.
std::string package(const std::string& inside, const std::string& attributes = "") {
    return "<?xml version=\"1.0\"?>\n<SoftwareComponent" + attributes + ">" + inside + "</SoftwareComponent>\n";
}

std::string devices(const std::string& inside) { return package("<SupportedDevices>" + inside + "</SupportedDevices>"); }

// The first two ids have three digits on purpose: GetAllSupportedDevices pads them to "0a54" and
// "02f1", while the parent ids of a dependency keep "a54" and "2f1". Changing them alters the
// expected strings of several tests.
const std::string kPci = "<PCIInfo deviceID=\"a54\" subDeviceID=\"2f1\" vendorID=\"1B4B\" subVendorID=\"1028\"/>";

/// A reader of package.xml in a scratch working directory.
class PackageQueries : public ::testing::Test {
protected:
    // m_dir must be declared before m_inDir, because members are built in declaration order and
    // m_inDir needs the path of an existing directory. Destruction runs the other way, so m_inDir
    // ends while the directory is still there.
    PackageQueries() : m_inDir(m_dir.path()) {}
    void writePackage(const std::string& xml) { m_dir.write("package.xml", xml); }
    // The result is ignored so that the call also works when no package.xml exists, as when two
    // cases without a package follow each other.
    void removePackage() { std::remove(m_dir.file("package.xml").c_str()); }

    ScratchDir m_dir;

private:
    WorkingDir m_inDir;
};

// Compares whole messages, not parts of them, so an expected line must match the logged text to
// the last character.
bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Each text query on a table of packages: present, repeated, missing
// elements and attributes, and no package at all.
TEST_F(PackageQueries, TextQueriesOnPackages) {
    using Query = std::function<std::string(CSoftwareComponentInfo&)>;
    // The last ComponentType decides even when it has no value: A followed by an element without
    // the attribute gives "", not "A".
    const Query type = [](CSoftwareComponentInfo& r) { return r.GetComponentType(); };
    const Query version = [](CSoftwareComponentInfo& r) { return r.GetComponentVersion(); };
    // Unlike the device display query below, this one passes over a Display without text and goes
    // on to the next ComponentType, so an empty one followed by "Second" gives "Second".
    const Query typeDisplay = [](CSoftwareComponentInfo& r) { return r.GetComponentTypeDisplayString(); };
    // The id is the text that comes first inside the root element. With "PKG-77" placed after a
    // ComponentType the answer is empty.
    const Query packageId = [](CSoftwareComponentInfo& r) { return r.GetPackageID(); };
    // Only the first Device counts: if it has no componentID the answer is "", although the second
    // one has "1".
    const Query componentId = [](CSoftwareComponentInfo& r) { return r.GetComponentID(); };
    // Ids are compared as numbers read the way strtol reads them: "007" gives 7, " -5x" gives -5
    // and beats 3, and "abc" counts as 0. A Device without the attribute is left out. The
    // too-large case expects the maximum of a 64-bit long.
    const Query minId = [](CSoftwareComponentInfo& r) { return r.GetMinComponentID(); };
    // A Display counts here only as the first child of its Device. In the "Late"/"Early" case
    // PCIInfo comes first in the first Device, so the second Device answers. An empty Display
    // found this way ends the search with "".
    const Query display = [](CSoftwareComponentInfo& r) { return r.GetComponentDisplayString(); };
    // The id asked for is fixed as "abc", so the cases vary the package instead: "ABC" matches,
    // "abd" does not. Within the matching Device an empty Display is passed over.
    const Query nonPci = [](CSoftwareComponentInfo& r) { return r.getMarketingNameForNonPCIDevice("abc"); };
    // Builds a query from its arguments. The lambda captures by copy because xpath and attribute
    // are gone once this factory returns. An empty attribute falls back to the text of the node:
    // lang="" on a Display holding "One" gives "One".
    auto value = [](std::string xpath, std::string attribute) -> Query {
        return [=](CSoftwareComponentInfo& r) { return r.GetValue(xpath, attribute); };
    };
    // Four devices that tell the queries apart: the first id is 300, the smallest is 25, 25 occurs
    // twice, and one Device has no id.
    const std::string ids = devices("<Device componentID=\"300\"/><Device componentID=\"25\"/>"
                                    "<Device/><Device componentID=\"25\"/>");
    struct Case {
        const char* what;
        Query query;
        std::string package;  // empty: no package.xml
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"type: the last decides", type,
         package("<ComponentType value=\"A\"/><ComponentType value=\"B\"><Display>x</Display></ComponentType>"), "B"},
        {"type: last without value", type, package("<ComponentType value=\"A\"/><ComponentType/>"), ""},
        {"type: none", type, package(""), ""},
        {"type: no package", type, "", ""},
        {"version", version, package("", " vendorVersion=\"1.2.3\""), "1.2.3"},
        {"version: no attribute", version, package(""), ""},
        {"type display", typeDisplay, package("<ComponentType value=\"A\"><Display>Firmware</Display></ComponentType>"),
         "Firmware"},
        {"type display: first without text", typeDisplay,
         package("<ComponentType><Display/></ComponentType><ComponentType><Display>Second</Display></ComponentType>"),
         "Second"},
        {"type display: none", typeDisplay, package("<ComponentType value=\"A\"/>"), ""},
        {"type display: no package", typeDisplay, "", ""},
        {"package id", packageId, package("PKG-77<ComponentType value=\"A\"/>"), "PKG-77"},
        {"package id: element first", packageId, package("<ComponentType value=\"A\"/>PKG-77"), ""},
        {"value: attribute", value("//Device", "componentID"), ids, "300"},
        {"value: no such attribute, no text", value("//Device", "nosuch"), ids, ""},
        {"value: text when the attribute is missing", value("//Device/Display", "lang"),
         devices("<Device><Display lang=\"\">One</Display></Device>"), "One"},
        {"value: bad expression", value("//[", ""), ids, ""},
        {"component id: first device", componentId, ids, "300"},
        {"component id: first without", componentId, devices("<Device/><Device componentID=\"1\"/>"), ""},
        {"component id: no device", componentId, package(""), ""},
        {"component id: no package", componentId, "", ""},
        {"min id", minId, ids, "25"},
        {"min id: leading zeros", minId, devices("<Device componentID=\"007\"/>"), "7"},
        {"min id: as strtol reads", minId, devices("<Device componentID=\" -5x\"/><Device componentID=\"3\"/>"), "-5"},
        {"min id: no digits", minId, devices("<Device componentID=\"abc\"/><Device componentID=\"3\"/>"), "0"},
        {"min id: too large", minId, devices("<Device componentID=\"99999999999999999999\"/>"), "9223372036854775807"},
        {"min id: only devices without id", minId, devices("<Device/>"), ""},
        {"min id: no package", minId, "", ""},
        {"display: first child only", display,
         devices("<Device>" + kPci + "<Display>Late</Display></Device><Device><Display>Early</Display></Device>"),
         "Early"},
        {"display: first Display without text", display,
         devices("<Device><Display/></Device><Device><Display>Next</Display></Device>"), ""},
        {"display: none", display, devices("<Device/>"), ""},
        {"non-PCI name: case ignored", nonPci,
         devices("<Device componentID=\"ABC\">" + kPci + "<Display/><Display>Non PCI</Display></Device>"), "Non PCI"},
        {"non-PCI name: none", nonPci, devices("<Device componentID=\"abd\"><Display>X</Display></Device>"), ""},
        {"non-PCI name: no package", nonPci, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the previous case is still in the directory, so a case without a package has
        // to delete it rather than merely skip the write.
        if (c.package.empty())
            removePackage();
        else
            writePackage(c.package);
        // A new reader for each case, created once the file is in place, keeps a document held
        // from one case from answering the next.
        CSoftwareComponentInfo reader;
        EXPECT_EQ(c.query(reader), c.expected);
    }
}

TEST_F(PackageQueries, QueriesLog) {
    writePackage(devices("<Device componentID=\"300\"><Display>Three</Display><RollbackInformation/></Device>"
                         "<Device componentID=\"200\"/>"));
    DebugLog log;
    CSoftwareComponentInfo reader;
    reader.GetComponentID();
    reader.GetComponentDisplayString();
    EXPECT_TRUE(reader.getPresenceOfRollbackInfo());
    reader.GetAllSupportedDevices();
    Lines lines = log.messages();
    for (const char* line : {"Found the component id as 300", "CSoftwareComponentInfo::GetComponentDisplayString()  Three",
                             "GUID Tag found in package.xml",
                             "CSoftwareComponentInfo::GetSupportedDevices() No PCI Info present.Pushing ComponentID 300",
                             "CSoftwareComponentInfo::GetSupportedDevices() No PCI Info present.Pushing ComponentID 200"})
        EXPECT_TRUE(contains(lines, line)) << line;

    // The same reader now meets a Device with an empty Display and no rollback element. Both
    // queries must read the file again, or they would still answer "Three" and true.
    writePackage(devices("<Device><Display/></Device>"));
    EXPECT_EQ(reader.GetComponentDisplayString(), "");
    EXPECT_FALSE(reader.getPresenceOfRollbackInfo());
    // messages() reads the log file from its start, so this list still contains the lines of the
    // first package as well as the new ones.
    lines = log.messages();
    EXPECT_TRUE(contains(lines, "CSoftwareComponentInfo::GetComponentDisplayString() failed to get the Display info "
                                "from package.xml for device"));
    EXPECT_TRUE(contains(lines, "ParseXmlUsingXpath failed"));
}

TEST_F(PackageQueries, EntryAndExitLinesNameTheQuerysOwnLine) {
    writePackage(devices("<Device componentID=\"300\"><Display>Three</Display></Device>"));
    const std::string log = logOf([this] {
        // The query needs the scratch directory as working directory while it runs, so the lambda
        // enters it itself and does not depend on where logOf calls it.
        WorkingDir in(m_dir.path());
        CSoftwareComponentInfo reader;
        reader.GetComponentID();
        reader.GetComponentDisplayString();
    });
    // Counts the lines checked. Without it the test would pass if no entry or exit line were
    // logged at all; two queries with an entry and an exit each make four.
    unsigned named = 0;
    for (const LogLine& l : logLines(log)) {
        for (const char* query : {"GetComponentID()", "GetComponentDisplayString()"}) {
            const std::string name = std::string("CSoftwareComponentInfo::") + query;
            if (l.message != name + " Entering" && l.message != name + " Exiting") continue;
            ++named;
            // Looks up the source text at the logged file and line. Both messages must point at
            // the statement that declares the query's QueryLog object, so the exit line may not
            // name some place inside QueryLog.
            EXPECT_NE(sourceLine(l.file, l.line).find("QueryLog entry(\"" + name + "\")"), std::string::npos)
                << l.message << " names line " << l.line << ": " << sourceLine(l.file, l.line);
        }
    }
    EXPECT_EQ(named, 4u) << log;
}

TEST_F(PackageQueries, HeldDocumentQueriesUseTheLastParse) {
    const std::string first = package("PKG-1<ComponentType value=\"A\"><Display>First</Display></ComponentType>");
    m_dir.write("other.xml", first);
    CSoftwareComponentInfo reader("other.xml");
    EXPECT_EQ(reader.GetPackageID(), "PKG-1");

    // A re-parsing query reads the reader's own file, whatever its name ...
    EXPECT_EQ(reader.GetComponentType(), "A");
    m_dir.write("other.xml", package("PKG-2"));
    EXPECT_EQ(reader.GetPackageID(), "PKG-1");  // not parsed again
    // This query parses again and finds no ComponentType in the new content. The new document also
    // replaces the held one, which is why the next GetPackageID answers "PKG-2".
    EXPECT_EQ(reader.GetComponentType(), "");
    EXPECT_EQ(reader.GetPackageID(), "PKG-2");

    // ... while the device queries first ask for package.xml, and without it
    // drop the held document.
    EXPECT_EQ(reader.GetComponentID(), "");
    EXPECT_EQ(reader.GetPackageID(), "");
    EXPECT_EQ(reader.GetComponentTypeDisplayString(), "");

    // The constructor also accepts the XML itself instead of a file name; the document is then
    // held from the start.
    CSoftwareComponentInfo fromText(first);
    EXPECT_EQ(fromText.GetComponentTypeDisplayString(), "First");
    EXPECT_EQ(fromText.GetComponentType(), "");  // no file to read
    // The text did contain "PKG-1", but the failed parse in GetComponentType has already dropped
    // the held document.
    EXPECT_EQ(fromText.GetPackageID(), "");
}

TEST_F(PackageQueries, ComponentDisplayNamesByComponentId) {
    writePackage(devices("<Device componentID=\"b\">" + kPci + "<Display/><Display>Bee</Display></Device>"
                         "<Device componentID=\"a\"><Display>Ay</Display></Device>"
                         "<Device componentID=\"c\">" + kPci + "</Device>"
                         "<Device><Display>No id</Display></Device>"
                         "<Device componentID=\"a\"><Display>Ay again</Display></Device>"
                         "<Device componentID=\"A\"><Display>Upper</Display></Device>"));
    using Names = std::map<std::string, std::string>;
    // Ids are case-sensitive keys, and a repeated id takes the later name, so "a" ends as "Ay
    // again". Device "c" has no Display and the fourth Device no id, so neither gets an entry; "b"
    // skips its empty Display.
    EXPECT_EQ(CSoftwareComponentInfo().getCompIDMarkNameInfo(), (Names{{"A", "Upper"}, {"a", "Ay again"}, {"b", "Bee"}}));
    // Keys in byte order: "A" before "a", so "a" decides.
    EXPECT_EQ(CSoftwareComponentInfo().getMarketingNameForNonPCIDevice("A"), "Ay again");
    removePackage();
    EXPECT_TRUE(CSoftwareComponentInfo().getCompIDMarkNameInfo().empty());
}

TEST_F(PackageQueries, AllSupportedDevicesIncludeComponentOnlyEntries) {
    writePackage(devices("<Device componentID=\"100\">" + kPci + "<Display>Drive</Display></Device>"
                         "<Device componentID=\"200\"><Display>No PCI</Display></Device>"
                         "<Device><Display>No id either</Display></Device>"
                         "<Device componentID=\"300\"><PCIInfo deviceID=\"1\"/></Device>"));
    std::vector<std::string> entries;
    for (const SPCIInfo& e : CSoftwareComponentInfo().GetAllSupportedDevices())
        entries.push_back(e.strComponentID + "|" + e.strDeviceID + "|" + e.strSubDeviceID + "|" + e.strVendorID +
                          "|" + e.strSubVendorID + "|" + e.strMarketingName);
    // PCI ids of 100 are padded to four digits, and "1" of 300 becomes "0001", while missing ids
    // stay empty instead of turning into zeros. Device 200 has no PCIInfo and yields just its
    // component id, without its Display text. The Device with neither id nor PCIInfo yields
    // nothing.
    EXPECT_EQ(entries, (std::vector<std::string>{"100|0a54|02f1|1B4B|1028|Drive", "200|||||", "300|0001||||"}));
    // Without the component-only entries, 100 and 300 remain, the two devices that have a PCIInfo.
    EXPECT_EQ(CSoftwareComponentInfo().GetSupportedDevices().size(), 2u);
    removePackage();
    EXPECT_TRUE(CSoftwareComponentInfo().GetAllSupportedDevices().empty());
}

TEST_F(PackageQueries, ContextTypesByPriority) {
    auto contextType = [](const std::string& name, const std::string& children) {
        return "<CONTEXT_TYPE name=\"" + name + "\">" + children + "</CONTEXT_TYPE>";
    };
    // The first entry for a priority wins: " 5" reads as 5, which is taken, so "lost" never
    // appears. Within one CONTEXT_TYPE the last value wins, hence inv1b. Element names are
    // case-sensitive, so <priority> and <Inv_Interface> have no effect. "12abc" reads as 12, and
    // 99999999999 is capped at 4294967295.
    writePackage("<Root><Inner><CONTEXT>" +
                 contextType("first", "<Priority value=\"5\"/><INV_INTERFACE value=\"inv1\"/>"
                                      "<UPDATE_INTERFACE value=\"up1\"/><INV_MODULE value=\"im1\"/>"
                                      "<UPDATE_MODULE value=\"um1\"/><INV_INTERFACE value=\"inv1b\"/>") +
                 contextType("same priority", "<Priority value=\" 5\"/><INV_INTERFACE value=\"lost\"/>") +
                 contextType("no priority", "<INV_MODULE value=\"m0\"/>") +
                 contextType("digits first", "<Priority value=\"12abc\"/><priority value=\"99\"/>"
                                             "<Inv_Interface value=\"ignored\"/>") +
                 contextType("too large", "<Priority value=\"99999999999\"/>") +
                 contextType("value kept", "<Priority value=\"7\"/><Priority/><UPDATE_MODULE/>") +
                 "<CONTEXT_TYPE><Priority value=\"-3\"/></CONTEXT_TYPE>" +  // no name; no digit gives 0
                 "</CONTEXT></Inner></Root>");
    CSoftwareComponentInfo reader;
    EXPECT_TRUE(reader.GetSupportedContextTypes());

    std::vector<std::string> found;
    // The map is walked in ascending numeric key order, which puts 7 before 12; as text the order
    // would be the reverse.
    for (const auto& [priority, c] : reader.getContextMap())
        found.push_back(std::to_string(priority) + ":" + c.strContextName + "|" + c.strInvInterface + "|" +
                        c.strUpdateInterface + "|" + c.strInvModule + "|" + c.strUpdateModule);
    EXPECT_EQ(found, (std::vector<std::string>{"0:no priority|||m0|", "5:first|inv1b|up1|im1|um1",
                                               "7:value kept||||", "12:digits first||||",
                                               "4294967295:too large||||"}));

    // The map keeps what earlier calls found; a package without context
    // types is still a failed query.
    writePackage("<CONTEXT>" + contextType("later", "<Priority value=\"5\"/>") + "</CONTEXT>");
    EXPECT_TRUE(reader.GetSupportedContextTypes());
    // Priority 5 was already taken in the first call, so "later" is not stored although the query
    // itself succeeds.
    EXPECT_EQ(reader.getContextMap().at(5).strContextName, "first");
    writePackage(package(""));
    DebugLog log;
    EXPECT_FALSE(reader.GetSupportedContextTypes());
    // A failed query leaves the map as it was, so its return value, not the size of the map, tells
    // whether the current package has context types.
    EXPECT_EQ(reader.getContextMap().size(), 5u);
    EXPECT_TRUE(contains(log.messages(),
                         "CSoftwareComponentInfo::GetSupportedDevices() Error during calculating xpath expression"));
    removePackage();
    EXPECT_FALSE(CSoftwareComponentInfo().GetSupportedContextTypes());
}

namespace {

std::string join(const std::vector<std::string>& texts) {
    std::string all;
    // The comma is added only once `all` holds text, so no separator leads the result: "1" and "2"
    // give "1,2".
    for (const std::string& t : texts) all += (all.empty() ? "" : ",") + t;
    return all;
}

std::string ids(const SPCIInfo& p) {
    // Missing fields stay visible as adjacent slashes; a record with no ids and no name reads
    // "/////".
    return p.strComponentID + "/" + p.strDeviceID + "/" + p.strSubDeviceID + "/" + p.strVendorID + "/" +
           p.strSubVendorID + "/" + p.strMarketingName;
}

/// Every field the dependency query fills, in one line.
std::string describe(CDeviceInfo& d) {
    std::vector<std::string> parentIds, systems;
    for (const SPCIInfo& p : d.getParentPCIInfo()) parentIds.push_back(ids(p));
    // Nine fields joined by dots, empty ones included. With no reserved values and build number
    // 42, an entry ends in "x64...42"; one with only a vendor reads "....SUSE....".
    for (const SOSInfo& o : d.getDependencyOS())
        systems.push_back(o.strMajorVersion + "." + o.strMinorVersion + "." + o.strSPMajorVersion + "." +
                          o.strSPMinorVersion + "." + o.strOSVendor + "." + o.strOSArch + "." + o.strReserved1 +
                          "." + o.strReserved2 + "." + o.strBuildNumber);
    return "type " + std::to_string(d.getDeviceType()) + " dep " + std::to_string(d.getDependencyType()) +
           " parent " + d.getParentComponentID() + " ptype " + std::to_string(d.getParentDeviceType()) +
           " pids [" + join(parentIds) + "] ctx " + d.getDependencyContext() + " id " + d.getComponentID() +
           " ctype " + d.getComponentType() + " ver " + d.getVersion() + " path " + d.getFilePath() + " rel " +
           d.getReleaseID() + " display " + d.getDisplay() + " detail " + d.getDetail() + " platforms [" +
           join(d.getDepenendencyPlatforms()) + "] os [" + join(systems) + "] pci " + ids(d.getPCIInfo());
}

// Takes over the records: each is described before it is deleted, and the pointers in the caller's
// list must not be used afterwards.
std::vector<std::string> describeAndDelete(std::list<CDeviceInfo*> records) {
    std::vector<std::string> out;
    for (CDeviceInfo* d : records) {
        out.push_back(describe(*d));
        delete d;
    }
    return out;
}

}  // namespace

TEST_F(PackageQueries, DependenciesOfTheSupportedDevices) {
    // Fills every field once and adds entries that must be ignored: a child of Brand named Other
    // and a Model without systemID. The two PCI elements at the end make two records out of this
    // one dependency.
    const std::string full =
        "<Dependency context=\"APP\" componentID=\"900\" componentType=\"FRMW\" version=\"2.0\" "
        "path=\"fw\\dep.bin\" releaseID=\"R1\">"
        "<Display>Dep</Display><Detail>More</Detail>"
        "<Brand><Model systemID=\"0A1\"/><Model systemID=\"0A2\"/><Other systemID=\"no\"/></Brand>"
        "<DepBrand><DepModel systemID=\"0B1\"/><Model/></DepBrand>"
        "<OperatingSystem majorVersion=\"7\" minorVersion=\"1\" spMajorVersion=\"0\" spMinorVersion=\"2\" "
        "osVendor=\"RH\" osArch=\"x64\" buildNumber=\"42\"/>"
        "<DepOperatingSystem osVendor=\"SUSE\"/>"
        "<PCIInfo deviceID=\"1\" subDeviceID=\"2\" vendorID=\"3\" subVendorID=\"4\"/>"
        "<DepPCIInfo deviceID=\"5\" vendorID=\"7\"/>"
        "</Dependency>";
    // Device 300 mixes a hard and a soft dependency on 901, which both stay, and a lower-case
    // element name that is not selected. Device 400 repeats 902, which is kept once. The last
    // Device has no id, so its 902 has an empty parent and is no duplicate of the one under 400.
    writePackage(devices(
        "<Device componentID=\"300\">" + kPci + "<PCIInfo deviceID=\"b\"/>" + full +
        "<SoftDependency componentID=\"901\"><Display/></SoftDependency>"
        "<softdependency componentID=\"not selected\"/>"
        "<Dependency componentID=\"901\" context=\"OS\"><Detail/></Dependency>"  // a hard one: no duplicate
        "</Device>"
        "<Device componentID=\"400\"><Dependency componentID=\"902\"/><Dependency componentID=\"902\"/></Device>"
        "<Device><SoftDependency componentID=\"902\"/></Device>"));
    // Both PCIInfo elements of the parent are listed, with ids as written: "b" is not padded here.
    // In the expected records ptype is 1 for this parent and 2 for the parents without PCIInfo.
    const std::string parent300 = " parent 300 ptype 1 pids [/a54/2f1/1B4B/1028/,/b////]";
    // Shared by the two records of the full dependency, which differ only in their PCI ids. The
    // backslash of the path becomes a slash behind the download prefix, and each system id gains
    // "0x".
    const std::string common = parent300 + " ctx APP id 900 ctype FRMW ver 2.0 path https://downloads.zorv.com/fw/dep.bin"
                               " rel R1 display Dep detail More platforms [0x0A1,0x0A2,0x0B1]"
                               " os [7.1.0.2.RH.x64...42,....SUSE....] pci ";
    // A dependency with nearly nothing set: a missing context reads as OS, and a missing path
    // leaves the prefix alone. The expected list reuses this text for 902 by replacing the three
    // characters of "901" in a copy.
    const std::string bare = " ctx OS id 901 ctype  ver  path https://downloads.zorv.com/ rel  display  detail "
                             " platforms [] os [] pci /////";
    EXPECT_EQ(describeAndDelete(CSoftwareComponentInfo().getDependencyInfo()),
              (std::vector<std::string>{
                  "type 1 dep 1" + common + "/1/2/3/4/",
                  "type 1 dep 1" + common + "/5//7//",
                  "type 2 dep 2" + parent300 + bare,
                  "type 2 dep 1" + parent300 + bare,
                  "type 2 dep 1 parent 400 ptype 2 pids []" + std::string(bare).replace(bare.find("901"), 3, "902"),
                  "type 2 dep 2 parent  ptype 2 pids []" + std::string(bare).replace(bare.find("901"), 3, "902"),
              }));

    writePackage(devices("<Device componentID=\"1\"/>"));
    DebugLog log;
    EXPECT_TRUE(CSoftwareComponentInfo().getDependencyInfo().empty());
    EXPECT_TRUE(contains(log.messages(), "CSoftwareComponentInfo::getDependencyInfo() ParseXmlUsingXpath failed"));
    removePackage();
    EXPECT_TRUE(CSoftwareComponentInfo().getDependencyInfo().empty());
}

TEST_F(PackageQueries, DuplicateDependenciesAreDroppedAndFreed) {
    CSoftwareComponentInfo reader;
    std::list<CDeviceInfo*> list;
    // Sets just the parent and component ids; these are enough to make two records duplicates in
    // this test.
    auto record = [](const std::string& parent, const std::string& id) {
        auto* d = new CDeviceInfo();
        d->setParentComponentID(parent);
        d->setComponentID(id);
        return d;
    };
    CDeviceInfo* first = record("1", "9");
    CDeviceInfo* otherParent = record("2", "9");
    CDeviceInfo* duplicate = record("1", "9");
    DebugLog log;
    reader.AddDependencyInfo(list, first);
    reader.AddDependencyInfo(list, otherParent);
    reader.AddDependencyInfo(list, duplicate);
    // AddDependencyInfo changes the caller's own pointer to null when it rejects a record, so
    // `duplicate` cannot be used or deleted after the call.
    EXPECT_EQ(duplicate, nullptr);
    EXPECT_EQ(list, (std::list<CDeviceInfo*>{first, otherParent}));
    EXPECT_EQ(log.messages(), Lines{"CSoftwareComponentInfo::AddDependencyInfo() Found a duplicate entry"});
    // The list holds plain pointers, so the two accepted records have to be deleted by hand.
    for (CDeviceInfo* d : list) delete d;
}

TEST_F(PackageQueries, PlatformsOfTheNodeAndItsLaterSiblings) {
    // Written without white space so that no text nodes come between the elements: `next` then
    // leads from Other to Brand to x to DEPBRAND.
    const std::string xml = "<D><Other/><Brand><Model systemID=\"1\"/></Brand><x/>"
                            "<DEPBRAND><depmodel systemID=\"2\"/><Model/><Name systemID=\"3\"/></DEPBRAND></D>";
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "d.xml", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    CSoftwareComponentInfo reader;
    xmlNodePtr first = xmlDocGetRootElement(doc)->children;
    // Starting at Other, the walk reaches both brands. Names match regardless of case, so DEPBRAND
    // and depmodel count, while Name and the Model without systemID add nothing.
    EXPECT_EQ(reader.getPlatformInfo(first), (std::vector<std::string>{"0x1", "0x2"}));
    // Two steps on is x, which lies behind Brand, so only the platform of DEPBRAND is left.
    EXPECT_EQ(reader.getPlatformInfo(first->next->next), (std::vector<std::string>{"0x2"}));
    EXPECT_TRUE(reader.getPlatformInfo(nullptr).empty());

    EXPECT_STREQ(reinterpret_cast<const char*>(
                     CSoftwareComponentInfo::GetAttributeValue(first->next->children, BAD_CAST "systemID")),
                 "1");
    // A missing attribute gives a null pointer, not an empty string, so callers have to test the
    // result before reading it.
    EXPECT_EQ(CSoftwareComponentInfo::GetAttributeValue(first, BAD_CAST "systemID"), nullptr);
    xmlFreeDoc(doc);
}

TEST_F(PackageQueries, NodeSetQueries) {
    writePackage(devices("<Device componentID=\"1\"/>"));
    CSoftwareComponentInfo reader;
    xmlXPathObjectPtr found = reader.ParseXmlUsingXpath();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->nodesetval->nodeNr, 1);
    // The caller owns the result. Its node set points into the reader's document, so it is freed
    // before the next call parses again.
    xmlXPathFreeObject(found);
    found = reader.ParseXmlUsingXpath(BAD_CAST "//Device/@componentID");
    ASSERT_NE(found, nullptr);
    xmlXPathFreeObject(found);

    const std::string xml = "<a><b/></a>";
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "a.xml", nullptr, 0);
    DebugLog log;
    found = reader.getnodeset(doc, BAD_CAST "//b");
    ASSERT_NE(found, nullptr);
    xmlXPathFreeObject(found);
    // An expression that matches nothing and one that is invalid both return null; only the
    // invalid one leaves a log line.
    EXPECT_EQ(reader.getnodeset(doc, BAD_CAST "//c"), nullptr);
    EXPECT_TRUE(log.messages().empty());  // an empty node set is not logged
    EXPECT_EQ(reader.getnodeset(doc, BAD_CAST "//["), nullptr);
    EXPECT_EQ(log.messages(), Lines{"CIdentityModuleInventory::getnodeset :: Error in xmlXPathEvalExpression"});
    EXPECT_EQ(reader.getnodeset(nullptr, BAD_CAST "//b"), nullptr);
    xmlFreeDoc(doc);

    removePackage();
    EXPECT_EQ(reader.ParseXmlUsingXpath(), nullptr);
    EXPECT_EQ(reader.ParseXmlUsingXpath(BAD_CAST "//Device"), nullptr);
}

TEST_F(PackageQueries, InventoryExtractOfOneComponent) {
    const std::string inventory =
        "<?xml version=\"1.0\"?>\n<XRBInventory lang=\"en\">"
        "<Device componentID=\"100\" display=\"A\"><Application version=\"1\"/></Device>"
        "<Device componentID=\"200\" display=\"B\"/>"
        "<Other><Device componentID=\"100\"/></Other>"
        "<Device componentID=\"100\" display=\"C\"/>"
        "</XRBInventory>";
    CSoftwareComponentInfo reader;  // sets the blank handling of every parse
    struct Case {
        std::string id;
        std::string input;
        bool result;
        std::string output;
    };
    // Only Device elements directly below the root are extracted, in document order and with
    // nothing between them; the one inside Other is left out. The id must match in full, so "10"
    // does not select "100". No match is still a success with empty output, whereas unreadable
    // input or a quote in the id returns false.
    const std::vector<Case> cases = {
        {"100", inventory, true,
         "<Device componentID=\"100\" display=\"A\">\n  <Application version=\"1\"/>\n</Device>"
         "<Device componentID=\"100\" display=\"C\"/>"},
        {"999", inventory, true, ""},
        {"10", inventory, true, ""},
        {"100", "not xml", false, ""},
        {"100", "", false, ""},
        // A double quote would close the id's literal and select other devices.
        {"1\" or @componentID=\"200", inventory, false, ""},
        {"\"", inventory, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + " " + c.input.substr(0, 10));
        std::ostringstream output;
        // Text written beforehand shows that the extract is appended to the stream, and that a
        // failed call adds nothing to it.
        output << "kept:";
        std::istringstream input(c.input);
        EXPECT_EQ(reader.GetInvFromZCL(c.id, output, input), c.result);
        EXPECT_EQ(output.str(), "kept:" + c.output);
    }
}
