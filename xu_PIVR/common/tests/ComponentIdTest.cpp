// The package's component id from package.xml: the lowest componentID of the
// supported devices, kept as written.
#include <fstream>

#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

// One package.xml and what get_comp_id must make of it. The whole document is given as text, so a
// row can also hold a broken one.
struct IdCase {
    const char* name;
    std::string package;  // empty: no package.xml
    bool found;
    // Compared only when found is true. In the other rows the caller's string must stay as it was.
    const char* id;
    const char* line;  // a line the log must hold
};

// GoogleTest prints a failing row through this operator. Without it the message would show the raw
// bytes of the struct instead of the row's name.
std::ostream& operator<<(std::ostream& out, const IdCase& c) { return out << c.name; }

class ComponentId : public QuarnFixture, public testing::WithParamInterface<IdCase> {};

// Wraps Device elements in the one place where they count, a SupportedDevices directly under the
// root. Rows about the structure itself spell out their whole document instead.
std::string devices(const std::string& body) {
    return "<?xml version=\"1.0\"?><SoftwareComponent><SupportedDevices>" + body +
           "</SupportedDevices></SoftwareComponent>";
}

TEST_P(ComponentId, IsTheLowestOfTheSupportedDevices) {
    const IdCase& c = GetParam();
    if (!c.package.empty()) dir.write("package.xml", c.package);
    auto quarn = builtStore();
    startLog();
    // A marker that no row expects as an id, so a failed lookup that clears or overwrites the
    // caller's string is noticed.
    std::string id = "before";
    EXPECT_EQ(quarn->get_comp_id(id), c.found);
    EXPECT_EQ(id, c.found ? c.id : "before");
    EXPECT_EQ(quarn->getPIVRError(), c.found ? PIVR_SUCCESS : PIVR_NOCOMPONENTID);
    EXPECT_TRUE(logged(c.line)) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComponentId,
    testing::Values(
        IdCase{"Lowest",
               devices("<Device componentID=\"28897\"/><Device componentID=\"0999\"/>"
                       "<Device componentID=\"1234\"/>"),
               true, "0999", "List of ComponentIds:"},
        IdCase{"EqualValuesFirstWins", devices("<Device componentID=\"25\"/><Device componentID=\"025\"/>"),
               true, "25", "25"},
        IdCase{"LettersCountAsZero", devices("<Device componentID=\"123\"/><Device componentID=\"ab\"/>"),
               true, "ab", "ab"},
        IdCase{"LowThirtyTwoBits", devices("<Device componentID=\"2\"/><Device componentID=\"4294967297\"/>"),
               true, "4294967297", "4294967297"},
        IdCase{"TwoDeviceLists",
               "<SoftwareComponent><SupportedDevices><Device componentID=\"9\"/></SupportedDevices>"
               "<X/><SupportedDevices><Device componentID=\"3\"/></SupportedDevices></SoftwareComponent>",
               true, "3", "Found comp id:"},
        IdCase{"DeviceWithoutIdIsSkipped", devices("<Device/><Device componentID=\"77\"/>"), true, "77", "77"},
        IdCase{"EmptyIdIsSkipped", devices("<Device componentID=\"\"/><Device componentID=\"77\"/>"), true,
               "77", "77"},
        // An id names a folder of the flash store: letters and digits only.
        // One that is not leaves the package without an id, whatever the
        // other Devices give.
        IdCase{"PathInAnIdLeavesNone", devices("<Device componentID=\"../x\"/><Device componentID=\"500\"/>"),
               false, "", "componentID is not made of letters and digits only"},
        IdCase{"BlankInAnIdLeavesNone", devices("<Device componentID=\" 7\"/><Device componentID=\"8\"/>"), false,
               "", " 7"},
        IdCase{"UnusableIdAfterAUsableOneLeavesNone",
               devices("<Device componentID=\"8\"/><Device componentID=\"9 \"/><Device componentID=\"1\"/>"), false,
               "", "componentID is not made of letters and digits only"},
        IdCase{"UnusableIdInALaterDeviceList",
               "<SoftwareComponent><SupportedDevices><Device componentID=\"9\"/></SupportedDevices>"
               "<SupportedDevices><Device/><Device componentID=\"3&#233;\"/></SupportedDevices></SoftwareComponent>",
               false, "", "componentID is not made of letters and digits only"},
        // An entity reference in the value counts with what it stands for.
        IdCase{"EntityInAnIdLeavesNone",
               "<?xml version=\"1.0\"?><!DOCTYPE SoftwareComponent [<!ENTITY up \"/..\">]><SoftwareComponent>"
               "<SupportedDevices><Device componentID=\"100001&up;\"/></SupportedDevices></SoftwareComponent>",
               false, "", "100001/.."},
        IdCase{"EntityCompletesAnId",
               "<?xml version=\"1.0\"?><!DOCTYPE SoftwareComponent [<!ENTITY tail \"0001\">]><SoftwareComponent>"
               "<SupportedDevices><Device componentID=\"10&tail;\"/><Device componentID=\"500\"/>"
               "</SupportedDevices></SoftwareComponent>",
               true, "500", "100001"},
        IdCase{"SignedIdLeavesNone", devices("<Device componentID=\"-1\"/>"), false, "",
               "componentID is not made of letters and digits only"},
        IdCase{"OnlyDevicesWithoutIds", devices("<Device/>"), false, "",
               "Did not find SupportedDevices or Device or componentID"},
        IdCase{"DeviceDirectlyUnderTheRoot", "<SoftwareComponent><Device componentID=\"5\"/></SoftwareComponent>",
               false, "", "Did not find SupportedDevices or Device or componentID"},
        IdCase{"DeeperListIsNotSeen",
               "<SoftwareComponent><A><SupportedDevices><Device componentID=\"5\"/></SupportedDevices></A>"
               "</SoftwareComponent>",
               false, "", "Did not find SupportedDevices or Device or componentID"},
        IdCase{"RootNameDiffersInCase", "<softwarecomponent/>", false, "", "Root node is not SoftwareComponent"},
        IdCase{"NotWellFormed", "<SoftwareComponent>", false, "", "Could not open package.xml"},
        IdCase{"NoPackage", "", false, "", "Could not open package.xml"}),
    [](const testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

// The package is rewritten under a live object, and the second call must answer 50. An id
// remembered from the first call would still be 100.
TEST_F(QuarnFixture, ComponentIdIsReadAgainEachTime) {
    writePackage(dir.path(), {"100"});
    auto quarn = builtStore();
    std::string id;
    EXPECT_TRUE(quarn->get_comp_id(id));
    EXPECT_EQ(id, "100");
    writePackage(dir.path(), {"50"});
    EXPECT_TRUE(quarn->get_comp_id(id));
    EXPECT_EQ(id, "50");
}

// The bypass reads package.xml on each call too, so one object gives three different answers here
// as the file changes.
TEST_F(QuarnFixture, RecoveryBypassOnlyForItsPackage) {
    auto quarn = builtStore();
    startLog();
    EXPECT_FALSE(quarn->byPassRecoveryState());
    EXPECT_TRUE(logged("byPassRecoveryState: Could not get Component ID"));
    writePackage(dir.path(), {"28897"});
    EXPECT_TRUE(quarn->byPassRecoveryState());
    EXPECT_TRUE(logged("byPassRecoveryState: Component ID Matched for recovery state bypass."));
    // The same number as 28897 with a zero in front. It does not match, so the bypass compares the
    // id as written and not its value.
    writePackage(dir.path(), {"028897"});
    EXPECT_FALSE(quarn->byPassRecoveryState());
    EXPECT_TRUE(logged("byPassRecoveryState: Component ID Didn't match for recovery state bypass."));
}

// "1A" is 1 * 16 + 10 = 26, and both letter cases are read. Empty text and text without hex digits
// give 0, so a caller cannot tell them from a real zero.
TEST_F(QuarnFixture, HexadecimalText) {
    auto quarn = builtStore();
    EXPECT_EQ(quarn->Ascii2Hex("1A"), 26);
    EXPECT_EQ(quarn->Ascii2Hex("ff"), 255);
    EXPECT_EQ(quarn->Ascii2Hex(""), 0);
    EXPECT_EQ(quarn->Ascii2Hex("zz"), 0);
}

}  // namespace
