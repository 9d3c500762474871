// The static partition table and the partition queries: start values, slot
// bitmaps in natural and wire order, names from replies, partition numbers.
#include <ostream>

#include "QuarnIPMI.h"
#include "QuarnPartInfo.h"
#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

// Adds nothing to QuarnFixture, whose SetUp puts QRN001 in static slot 0 and QRN022 in static slot
// 2. The tests below count on that.
class PartitionTable : public QuarnFixture {};

// Has its own suite name because GoogleTest does not let TEST and TEST_F share one. The slot
// bitmap and the presence mark are not compared, since the partition queries change them while the
// process runs.
TEST(PartitionTableRows, StartValues) {
    struct Row {
        unsigned row;
        const char* label;
        uint16_t sizeMiB;
        const char* name;
        uint32_t type;
        const char* generation;
        uint8_t flagLow;
    };
    // The rows are a sample: both ends of the table's low part, rows 20 to 24, where the flag goes
    // from 1 to 0, and row 256. Apart from row 0, a name ends in its row number as three digits,
    // which is what getPartIndex() relies on.
    const Row rows[] = {{0, "Reserved", 0, "SECUPD", 0, "N/A", 1},
                        {1, "UEFI", 25, "QRN001", 1, "GenWix", 1},
                        {2, "Service_Diags", 15, "QRN002", 2, "GenWix", 1},
                        {3, "YRL", 100, "QRN003", 3, "GenWix", 1},
                        {4, "Online_Diags", 35, "QRN004", 1, "GenWix", 1},
                        {5, "WinPE", 200, "QRN005", 1, "GenWix", 1},
                        {6, "Reserved", 0, "QRN006", 0, "N/A", 1},
                        {20, "Reserved", 0, "QRN020", 0, "N/A", 1},
                        {21, "DriverStore", 150, "QRN021", 1, "GenWix", 0},
                        {22, "FirmwareImages", 160, "QRN022", 1, "GenWix", 0},
                        {23, "ZenquilLog", 2, "QRN023", 1, "GenWix", 0},
                        {24, "Reserved", 0, "QRN024", 0, "N/A", 0},
                        {256, "Reserved", 0, "QRN256", 0, "N/A", 0}};
    for (const Row& r : rows) {
        const partInfoEntry& e = quarnPartInfo[r.row];
        SCOPED_TRACE(r.row);
        EXPECT_EQ(e.partIndex, r.row);
        EXPECT_EQ(e.partLabel, r.label);
        EXPECT_EQ(e.partWord, 1u);
        EXPECT_EQ(e.partSizeMiB, r.sizeMiB);
        EXPECT_EQ(e.partName, r.name);
        EXPECT_EQ(e.partType, r.type);
        EXPECT_EQ(e.partFlagLow, r.flagLow);
        EXPECT_EQ(e.partGeneration, r.generation);
        // The cast comes before the shift so that the byte count is worked out in 64 bits. As an
        // int, a size of 2048 MiB or more would overflow.
        EXPECT_EQ(e.partSizeBytes, static_cast<uint64_t>(r.sizeMiB) << 20);
        EXPECT_EQ(e.partSpareA + e.partSpareB + e.partSpareC, 0u);
    }
    // A literal beside the computed sizes: 160 MiB times 1048576 is 167772160.
    EXPECT_EQ(quarnPartInfo[22].partSizeBytes, 167772160u);
    EXPECT_EQ(quarnDynPartInfo[5].partName, "");
}

// Slot masks are kept in the table with their bytes exchanged, so the mask of slot 0, 0x0001, is
// stored as 0x0100.
TEST(SwapBytes, ExchangesTheTwoBytes) {
    EXPECT_EQ(secureQuarn::swapBytes(0x0001), 0x0100);
    EXPECT_EQ(secureQuarn::swapBytes(0x1234), 0x3412);
}

// A partition name and the number expected from it; 0 stands for a name that yields no number.
struct IndexCase {
    const char* name;
    int number;
};

// GoogleTest prints a parameter with this operator, so a failure shows the name instead of the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const IndexCase& c) { return out << c.name; }

class PartIndex : public QuarnFixture, public testing::WithParamInterface<IndexCase> {};

// The number is taken from the fourth to sixth characters alone. The first three are not compared
// with anything, so xyz123 gives 123, and text after the sixth is ignored.
TEST_P(PartIndex, FromCharactersFourToSix) {
    auto quarn = builtStore();
    EXPECT_EQ(quarn->getPartIndex(GetParam().name), GetParam().number);
}

// A name shorter than six characters, or with a non-digit among characters four to six, gives 0.
// The range is not checked here: QRN999 gives 999, and it is getPartInfo() that turns such a name
// down, so a caller must check the number before using it as a row.
INSTANTIATE_TEST_SUITE_P(Table, PartIndex,
                         testing::Values(IndexCase{"QRN022", 22}, IndexCase{"qrn022", 22}, IndexCase{"xyz123", 123},
                                         IndexCase{"qrn022/12345/current", 22}, IndexCase{"QRN999", 999},
                                         IndexCase{"QRN02", 0}, IndexCase{"QRN", 0}, IndexCase{"QRN0A2", 0},
                                         IndexCase{"SECUPD", 0}, IndexCase{"", 0}));

// Both queries send the same request and get both bitmaps back; they differ in which one they
// return.
TEST_F(PartitionTable, IndexQueryReadsBothBitmapsBigEndian) {
    auto quarn = storeWithSession();
    store.setDynamicSlot(0, "SECUPD", 10);
    store.setDynamicSlot(3, "OTHER", 10);
    // Static slots 0 and 2 from the fixture give 1 + 4 = 0x0005.
    EXPECT_EQ(quarn->getPartIndexInfo(), 0x0005);
    // Slots 0 and 3 give 1 + 8 = 0x0009. The static query has already stored the dynamic bitmap,
    // before getDynPartIndexInfo() is called.
    EXPECT_EQ(quarn->m_sessionHandle.dynBitMap, 0x0009);
    EXPECT_EQ(quarn->getDynPartIndexInfo(), 0x0009);
    // The session handle 0x1234 travels low byte first, as 0x34 0x12, unlike the bitmaps in the
    // reply.
    EXPECT_EQ(exchanges, std::vector<Bytes>(2, Bytes({0x30, 0xA2, 0x03, 0x34, 0x12, 0x00, 0x00})));

    // A failed query returns what the last one stored.
    scriptExchangeCodes({0x04});
    EXPECT_EQ(quarn->getPartIndexInfo(), 0x0005);
    scriptExchangeCodes({0x04});
    EXPECT_EQ(quarn->getDynPartIndexInfo(), 0x0009);
    // Neither failed query changes the error code.
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SUCCESS);
}

TEST_F(PartitionTable, BitmapsOfTheWholeWordAreKept) {
    auto quarn = storeWithSession();
    // The vector holds the data after the completion code, so reply byte n is index n - 3: byte 5
    // is index 2.
    Bytes reply(10, 0);
    reply[0] = 0x34, reply[1] = 0x12;
    reply[2] = 0x81, reply[3] = 0x02;  // bytes 5 and 6
    reply[6] = 0x40, reply[7] = 0x01;  // bytes 9 and 10
    bmc.script(ipmisim::Step::answer(0, reply));
    // The high byte comes first, so 0x81 0x02 reads as 0x8102, slots 1, 8 and 15. Slots above 7
    // stay in the bitmap although the slot queries do not look at them.
    EXPECT_EQ(quarn->getPartIndexInfo(), 0x8102);
    EXPECT_EQ(quarn->m_sessionHandle.dynBitMap, 0x4001);
}

// The slot number goes into the request, but the table row comes from the name in the reply: slot
// 2 holds QRN022 and so marks row 22.
TEST_F(PartitionTable, StaticSlotsAreRecordedInWireOrder) {
    auto quarn = storeWithSession();
    EXPECT_TRUE(quarn->getPartInfo(0x0005));
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x04, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00},
                                             {0x30, 0xA2, 0x04, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00}}));
    // Slot 0 has the mask 0x0001, stored as 0x0100; for slot 2 below, 0x0004 becomes 0x0400.
    EXPECT_EQ(quarnPartInfo[1].partBitMap, 0x0100);
    EXPECT_EQ(quarnPartInfo[1].partPresent, 1);
    EXPECT_EQ(quarnPartInfo[22].partBitMap, 0x0400);
    EXPECT_EQ(quarnPartInfo[22].partPresent, 1);
    // Row 2 would be marked if the slot number were taken for the row.
    EXPECT_EQ(quarnPartInfo[2].partPresent, 0);
}

// 0x0100 is slot 8 alone, so no request goes out and the call still succeeds.
TEST_F(PartitionTable, OnlyBitsZeroToSevenAreExamined) {
    auto quarn = storeWithSession();
    EXPECT_TRUE(quarn->getPartInfo(0x0100));
    EXPECT_TRUE(exchanges.empty());
}

// 0x003A selects slots 1, 3, 4 and 5, one query each. QRN000 leaves row 0 unmarked too, as 0 is
// also the number of an unreadable name.
TEST_F(PartitionTable, NamesThatNumberNoRowChangeNothing) {
    store.setStaticSlot(1, "QRN999");
    store.setStaticSlot(3, "QRNABC");
    store.setStaticSlot(4, "QRN");
    store.setStaticSlot(5, "QRN000");
    auto quarn = storeWithSession();
    startLog();
    EXPECT_TRUE(quarn->getPartInfo(0x003A));
    EXPECT_EQ(exchanges.size(), 4u);
    for (const partInfoEntry& row : quarnPartInfo) EXPECT_EQ(row.partPresent, 0) << row.partName;
    EXPECT_TRUE(logged("The partition name [QRN999]is inconsistent with the standard."));
    EXPECT_TRUE(logged("The partition name [QRNABC]is inconsistent with the standard."));
    // The short name QRN logs two lines, one for its length and one for the mismatch.
    EXPECT_TRUE(logged("PIVR error : PartName length is lesser than expected!!!"));
    EXPECT_TRUE(logged("The partition name [QRN]is inconsistent with the standard."));
}

// The scripted answer takes the place of the store's, which would name slot 0 QRN001. The seventh
// character, 9, lies beyond the name field and must not spoil the match with row 22.
TEST_F(PartitionTable, AtMostSixNameBytesAreTaken) {
    auto quarn = storeWithSession();
    Bytes reply(11, 0);
    reply[0] = 0x34, reply[1] = 0x12;
    const char name[] = "QRN0229";  // reply bytes 7 to 13, no terminator in the name's six
    for (int i = 0; i < 7; ++i) reply[4 + i] = static_cast<uint8_t>(name[i]);
    bmc.script(ipmisim::Step::answer(0, reply));
    EXPECT_TRUE(quarn->getPartInfo(0x0001));
    EXPECT_EQ(quarnPartInfo[22].partPresent, 1);
    EXPECT_EQ(quarnPartInfo[22].partBitMap, 0x0100);
}

// The failing code meets the query for slot 0. The loop goes on to slot 2, which the store
// answers, and neither the result nor the error code shows the failure.
TEST_F(PartitionTable, FailedInformationQueryIsPassedOver) {
    auto quarn = storeWithSession();
    scriptExchangeCodes({0x04});
    EXPECT_TRUE(quarn->getPartInfo(0x0005));
    EXPECT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(quarnPartInfo[1].partPresent, 0);
    EXPECT_EQ(quarnPartInfo[22].partPresent, 1);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SUCCESS);
}

// SECUPD is kept in row 0. Slots 1 and 2 both hold it, yet one request is sent, because the search
// ends at the first match.
TEST_F(PartitionTable, DynamicSlotGoesIntoRowZero) {
    store.setDynamicSlot(1, "SECUPD", 10);
    store.setDynamicSlot(2, "SECUPD", 10);
    auto quarn = storeWithSession();
    EXPECT_TRUE(quarn->getDynPartInfo(0x0006));
    // The 0x80 after the handle marks a dynamic slot; static queries send 0x00 there.
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x04, 0x34, 0x12, 0x80, 0x01, 0x00, 0x00}}));
    EXPECT_EQ(quarnPartInfo[0].partBitMap, 0x0200);
    EXPECT_EQ(quarnPartInfo[0].partPresent, 1);
    exchanges.clear();
    EXPECT_TRUE(quarn->getDynPartInfo(0x0100));
    EXPECT_TRUE(exchanges.empty());
}

// 0x0025 selects slots 0, 2 and 5. Slot 0 has another name, slot 2 matches regardless of case, and
// slot 5 is never asked about.
TEST_F(PartitionTable, OnlyTheFirstMatchingDropBoxIsDeleted) {
    store.setDynamicSlot(0, "OTHER", 10);
    store.setDynamicSlot(2, "secupd", 10);
    store.setDynamicSlot(5, "SECUPD", 10);
    auto quarn = storeWithSession();
    startLog();
    EXPECT_TRUE(quarn->deleteDynPartWithName(0x0025, "SECUPD"));
    // The queries carry a slot number, but the deletion carries a mask, high byte first: slot 2 is
    // 0x0004, sent as 0x00 0x04.
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x04, 0x34, 0x12, 0x80, 0x00, 0x00, 0x00},
                                             {0x30, 0xA2, 0x04, 0x34, 0x12, 0x80, 0x02, 0x00, 0x00},
                                             {0x30, 0xA2, 0x08, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(store.dynamicSlots(), 0x0021);
    EXPECT_TRUE(logged("deleteDynPartWithName partition name = OTHER"));
    EXPECT_TRUE(logged("deleteDynPartWithName DeleteDropBox successful"));
}

// 0x000A selects slots 1 and 3. The failure at slot 1 is logged and the search moves on to slot 3.
TEST_F(PartitionTable, DeletionLooksOnPastAFailedQuery) {
    store.setDynamicSlot(3, "SECUPD", 10);
    auto quarn = storeWithSession();
    startLog();
    EXPECT_TRUE(quarn->deleteDynPartWithName(0x000A, "SECUPD"));  // slot 1 is empty
    EXPECT_TRUE(logged("secureQuarn::deleteDynPartWithName GetPartitionInfo failed"));
    EXPECT_EQ(store.dynamicSlots(), 0);
    // Nothing of that name: nothing deleted, still true.
    store.setDynamicSlot(4, "OTHER", 10);
    EXPECT_TRUE(quarn->deleteDynPartWithName(0x0010, "SECUPD"));
    EXPECT_EQ(store.dynamicSlots(), 0x0010);
}

// Each call checks for a session before it builds a request: the bitmap queries then return 0 and
// the others false.
TEST_F(PartitionTable, WithoutSessionNothingIsSent) {
    auto quarn = builtStore();
    startLog();
    EXPECT_EQ(quarn->getPartIndexInfo(), 0);
    EXPECT_EQ(quarn->getDynPartIndexInfo(), 0);
    EXPECT_FALSE(quarn->getPartInfo(1));
    EXPECT_FALSE(quarn->getDynPartInfo(1));
    EXPECT_FALSE(quarn->deleteDynPartWithName(1, "SECUPD"));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_TRUE(logged("QUARN session not started"));
}

}  // namespace
