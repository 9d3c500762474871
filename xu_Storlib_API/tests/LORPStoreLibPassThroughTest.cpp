// SCSI passthrough and diagnostics of the loader, against an entry function
// of the test handed out through the loader seam.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LORPStoreLibTalker.h"
#include "OsServices.h"
#include "PlatformFakes.h"

namespace {

/// What the test's library received and what it answers.
struct Library {
    std::vector<_SL_LIB_CMD_PARAM_T> blocks;     ///< passthrough blocks only
    std::vector<std::vector<uint8_t>> received;  ///< their data as sent
    uint32_t rc = 0;
    uint8_t scsiStatus = 0;
    uint8_t senseFill = 0;
    uint8_t replyFill = 0;  ///< written over the data when the drive sends data
};
// The entry function is a plain C callback without a context argument, so it reaches the current
// test's record through this pointer, which SetUp sets and TearDown clears.
Library* gLibrary = nullptr;

uint32_t entry(_SL_LIB_CMD_PARAM_T* block) {
    // Other commands sent by the talker succeed without being recorded, so the tests can count
    // passthrough blocks alone.
    if (block->cmdType != SL_CMD_TYPE_PASSTHROUGH) return 0;
    gLibrary->blocks.push_back(*block);
    uint8_t* data = static_cast<uint8_t*>(block->pData);
    // The data is copied before status, sense and reply are written into the same buffer, so the
    // record shows what the caller sent.
    gLibrary->received.emplace_back(data, data + block->dataSize);
    SL_SCSI_PASSTHRU_T* pt = static_cast<SL_SCSI_PASSTHRU_T*>(block->pData);
    pt->scsiStatus = gLibrary->scsiStatus;
    std::memset(pt->sense, gLibrary->senseFill, sizeof pt->sense);
    if (pt->direction == SL_DIR_FROM_DRIVE) std::memset(pt->data, gLibrary->replyFill, pt->dataLength);
    return gLibrary->rc;
}

class PassThroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLibrary = &library;
        loader.exports["ProcessLibCommand"] = reinterpret_cast<void*>(&entry);
        host.setuidResult = -1;  // not root
        os::setLoader(&loader);
        os::setShell(&shell);
        os::setHost(&host);
    }
    void TearDown() override {
        os::setLoader(nullptr);
        os::setShell(nullptr);
        os::setHost(nullptr);
        gLibrary = nullptr;
    }
    Library library;
    testsupport::FakeLoader loader;
    testsupport::FakeShell shell;
    testsupport::FakeHost host;
};

const uint8_t kCdb[10] = {0x3B, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00};

}  // namespace

TEST_F(PassThroughTest, BlockLayoutAndResults) {
    struct Case {
        const char* name;
        uint32_t rc;
        uint8_t status;
        // The two overloads differ on a library failure: the one without a sense buffer returns
        // the library's code, 0x8010, and the one with it returns 3. A SCSI status of 2 comes back
        // as 2 from both.
        uint32_t plainResult;
        uint32_t senseResult;
    } cases[] = {
        {"good", 0, 0, 0, 0},
        {"check condition", 0, 2, 2, 2},
        {"library failure", 0x8010, 0, 0x8010, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case with an empty record; otherwise the count of two blocks would fail from
        // the second case on.
        library = Library();
        library.rc = c.rc;
        library.scsiStatus = c.status;
        library.senseFill = 0x70;
        LORPStoreLibTalker talker;
        uint8_t data[5] = {1, 2, 3, 4, 5};
        uint8_t sense[32] = {0};
        EXPECT_EQ(talker.SCSIPassThrough(0x00000003, 0x0105, kCdb, 10, data, 5, SL_DIR_TO_DRIVE), c.plainResult);
        EXPECT_EQ(talker.SCSIPassThrough(0x00000003, 0x0105, kCdb, 10, data, 5, sense, SL_DIR_TO_DRIVE),
                  c.senseResult);
        // The sense bytes must reach the caller in all three cases, including success and library
        // failure.
        EXPECT_EQ(sense[0], 0x70);
        EXPECT_EQ(sense[31], 0x70);

        ASSERT_EQ(library.blocks.size(), 2u);
        const _SL_LIB_CMD_PARAM_T& b = library.blocks[0];
        EXPECT_EQ(b.cmdType, SL_CMD_TYPE_PASSTHROUGH);
        EXPECT_EQ(b.cmd, SL_SCSI_PASSTHRU);
        EXPECT_EQ(b.ctrlId, 3u);
        EXPECT_EQ(b.reference[0], 0x05);
        EXPECT_EQ(b.reference[1], 0x01);
        // 64 header bytes, 5 data bytes and one extra byte, which stays zero in the expected
        // block.
        EXPECT_EQ(b.dataSize, 70u);

        std::vector<uint8_t> expected(70, 0);
        expected[0] = 0x05;
        expected[1] = 0x01;
        expected[2] = 1;
        expected[4] = SL_DIR_TO_DRIVE;
        expected[8] = 30;
        expected[11] = 10;
        std::memcpy(&expected[12], kCdb, 10);
        expected[60] = 5;
        for (int i = 0; i < 5; ++i) expected[64 + i] = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(library.received[0], expected);
    }
}

TEST_F(PassThroughTest, DataFromTheDriveReachesTheCaller) {
    library.replyFill = 0x5A;
    LORPStoreLibTalker talker;
    uint8_t data[16];
    // The buffer starts with a value other than the reply, so 0x5A can only come from the drive,
    // and 0x33 in the recorded block would mean that the caller's old contents had been sent.
    std::memset(data, 0x33, sizeof data);
    EXPECT_EQ(talker.SCSIPassThrough(0, 2, kCdb, 10, data, sizeof data, SL_DIR_FROM_DRIVE), 0u);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[15], 0x5A);
    // Data going to the drive is not copied into the block for direction 2.
    ASSERT_EQ(library.received.size(), 1u);
    EXPECT_EQ(library.received[0][64], 0);
}

TEST_F(PassThroughTest, UnusableArgumentsSendNothing) {
    LORPStoreLibTalker talker;
    uint8_t data[4] = {0};
    uint8_t longCdb[17] = {0};
    // A negative length, a null buffer with a non-zero length and a CDB longer than 16 bytes each
    // return 3. The empty record shows that they are rejected before the library is called.
    EXPECT_EQ(talker.SCSIPassThrough(0, 2, kCdb, 10, data, -1, SL_DIR_TO_DRIVE), 3u);
    EXPECT_EQ(talker.SCSIPassThrough(0, 2, kCdb, 10, nullptr, 4, SL_DIR_TO_DRIVE), 3u);
    EXPECT_EQ(talker.SCSIPassThrough(0, 2, longCdb, 17, data, 4, SL_DIR_TO_DRIVE), 3u);
    EXPECT_TRUE(library.blocks.empty());
}

TEST_F(PassThroughTest, Diagnostics) {
    library.replyFill = 0x11;
    LORPStoreLibTalker talker;
    uint8_t* result = nullptr;
    uint16_t length = 0;
    EXPECT_EQ(talker.ReceiveDiagnosticResult(0, 7, 0x80, result, length), 0u);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(length, 256);
    EXPECT_EQ(result[255], 0x11);
    // The call allocates the result with new[] and the caller owns it.
    delete[] result;

    uint8_t params[3] = {9, 8, 7};
    uint8_t* list = params;
    uint16_t listLength = sizeof params;
    EXPECT_EQ(talker.SendDiagnosticCommand(0, 7, list, listLength), 0u);

    ASSERT_EQ(library.received.size(), 2u);
    const std::vector<uint8_t>& receive = library.received[0];
    EXPECT_EQ(library.blocks[0].dataSize, 256u + 65u);
    EXPECT_EQ(receive[4], SL_DIR_FROM_DRIVE);
    EXPECT_EQ(receive[11], 6);
    // RECEIVE DIAGNOSTIC RESULTS with the page-code-valid bit, page 0x80 and an allocation length
    // of 0x0100, which is the 256 reported above.
    EXPECT_EQ(std::vector<uint8_t>(receive.begin() + 12, receive.begin() + 18),
              (std::vector<uint8_t>{0x1C, 0x01, 0x80, 0x01, 0x00, 0x00}));
    const std::vector<uint8_t>& send = library.received[1];
    EXPECT_EQ(send[4], SL_DIR_TO_DRIVE);
    // SEND DIAGNOSTIC with the page-format bit and a parameter list length of 3, the size of
    // params.
    EXPECT_EQ(std::vector<uint8_t>(send.begin() + 12, send.begin() + 18),
              (std::vector<uint8_t>{0x1D, 0x10, 0x00, 0x00, 0x03, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(send.begin() + 64, send.begin() + 67), (std::vector<uint8_t>{9, 8, 7}));

    library.rc = 0x8010;
    EXPECT_NE(talker.ReceiveDiagnosticResult(0, 7, 0x80, result, length), 0u);
    // The pointer still held the freed buffer before this call, so a failing call must reset it to
    // null itself, along with the length; a caller can then delete it without harm.
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(length, 0);
}
