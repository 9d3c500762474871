// The request wrapper: what it clears, and its accessors over the record.
#include "CTRQIPMICommandData.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CTRQIPMICommandData, ClearsTheReplyAndThePollingFieldsOnly) {
    _TRQIPMIConfiguration config{1, 2, 3, 4, 5, 6};
    _TRQIPMICommandData record;
    // The 0xAA pattern marks what the constructor leaves alone: an untouched 32-bit length still
    // reads 0xAAAAAAAA afterwards.
    std::memset(&record, 0xAA, sizeof record);
    // Must follow the memset, which also overwrites this pointer, and precede the wrapper, whose
    // constructor clears the polling fields through it.
    record.ConfigurationData = &config;
    CTRQIPMICommandData command(&record);
    for (uint8_t b : record.ResponseBufferData) ASSERT_EQ(b, 0);
    EXPECT_EQ(record.ResponseBufferLength, 0xAAAAAAAAu);
    EXPECT_EQ(record.RequestBufferData[0], 0xAA);
    EXPECT_EQ(config.PollingByte, 0u);
    EXPECT_EQ(config.PollingStatus, 0);
    EXPECT_EQ(command.GetRetryCount(), 3u);
    EXPECT_EQ(command.GetRetryInterval(), 4u);
    EXPECT_TRUE(command.IsPollingRequired());
    // Polling counts as required while byte and status are both 0, as the constructor left them;
    // these values end it.
    command.SetPollingByteStatus(0xFFFFFFFFu, 1);
    EXPECT_FALSE(command.IsPollingRequired());
}

TEST(CTRQIPMICommandData, BufferSettersRefuseMoreThan255Bytes) {
    _TRQIPMICommandData record = {};
    CTRQIPMICommandData command(&record);
    unsigned char data[256];
    std::memset(data, 0x11, sizeof data);

    command.SetRequestBufferData(data, 255);
    command.SetResponseBufferData(data, 3);
    EXPECT_EQ(command.GetRequestBufferLength(), 255u);
    EXPECT_EQ(*command.GetResponseBufferData(2), 0x11);
    EXPECT_EQ(command.GetResponseBufferLength(), 3u);

    // The changed first byte exposes a partial copy: after the refused calls with 256 bytes the
    // buffer must still start with 0x11 and both lengths must stand at 255 and 3.
    data[0] = 0x22;
    command.SetRequestBufferData(data, 256);
    command.SetResponseBufferData(data, 256);
    EXPECT_EQ(command.GetRequestBufferLength(), 255u);
    EXPECT_EQ(command.GetRequestBufferData()[0], 0x11);
    EXPECT_EQ(command.GetResponseBufferLength(), 3u);

    command.SetRequestBufferData(nullptr, 4);  // length only
    EXPECT_EQ(command.GetRequestBufferLength(), 4u);
    EXPECT_EQ(command.GetRequestBufferData()[0], 0x11);
}

}  // namespace
