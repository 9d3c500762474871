// The simulated controller speaks the driver's ioctl interface: what a real
// OpenIPMI client sends and receives through it.
#include "IpmiTestSupport.h"
#include "SimIpmiDevice.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace ipmisim;

namespace {

// Talks to the device directly, not through the os services. The file opened in SetUp counts in
// every total of opens and open clients that the tests check.
class SimIpmiControllerTest : public ::testing::Test {
protected:
    SimIpmiController bmc;
    SimIpmiDevice dev{bmc};
    int fd = -1;

    void SetUp() override { fd = dev.open("/dev/ipmi0", O_RDWR); }

    // The request only points to the address and the data, both of which end with this call, so
    // the controller has to copy whatever it keeps. The defaults are the one address it accepts.
    int sendRaw(long msgid, uint8_t netfn, uint8_t cmd, Bytes data, int addrType = 0x0C,
                short channel = 0x0F) {
        struct ipmi_system_interface_addr addr = {addrType, channel, 0};
        struct ipmi_req req = ipmitest::driverRequest(addr, msgid, netfn, cmd, data);
        return dev.ioctl(fd, IPMICTL_SEND_COMMAND, &req);
    }

    // A timeout and a failed poll both give false. Each call also adds a 1000 to the controller's
    // list of waits.
    bool waitReadable() {
        struct pollfd p = {fd, POLLIN, 0};
        return dev.poll(&p, 1, 1000) == 1 && (p.revents & POLLIN);
    }

    struct Got {
        int rc;
        int err;
        long msgid;
        uint8_t netfn, cmd;
        Bytes data;
    };
    // Room is the space offered for the completion code and data together. The ioctl writes the
    // received size back into data_len, and the buffer is shrunk to it. errno is cleared first so
    // that err belongs to this call.
    Got receive(size_t room = 253) {
        Bytes buffer(room);
        unsigned char addr[8] = {};
        struct ipmi_recv recv;
        std::memset(&recv, 0, sizeof recv);
        recv.addr = addr;
        recv.addr_len = sizeof addr;
        recv.msg.data = buffer.data();
        recv.msg.data_len = static_cast<unsigned short>(room);
        errno = 0;
        int rc = dev.ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &recv);
        buffer.resize(recv.msg.data_len);
        return {rc, errno, recv.msgid, recv.msg.netfn, recv.msg.cmd, buffer};
    }
};

// The handler supplies only code and data; the controller adds the rest. Two request bytes give
// the data 0x00 (code), 0x02 (the size seen by the handler) and 0x02, and the netfn 0x30 returns
// as 0x31.
TEST_F(SimIpmiControllerTest, AnswersFromHandlerTableWithResponseNetfnAndMsgid) {
    bmc.setHandler(0x30, 0xAD, [](const Request& r) {
        return Reply{0x00, {static_cast<uint8_t>(r.data.size()), 0x02}};
    });
    ASSERT_EQ(sendRaw(7, 0x30, 0xAD, {0x00, 0x00}), 0);
    ASSERT_TRUE(waitReadable());
    Got got = receive();
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.msgid, 7);
    EXPECT_EQ(got.netfn, 0x31);
    EXPECT_EQ(got.cmd, 0xAD);
    EXPECT_EQ(got.data, (Bytes{0x00, 0x02, 0x02}));

    ASSERT_EQ(bmc.requests().size(), 1u);
    const Request r = bmc.requests()[0];
    EXPECT_EQ(r.addrType, 0x0C);
    EXPECT_EQ(r.channel, 0x0F);
    EXPECT_EQ(r.addrLen, 8u);
    EXPECT_EQ(r.data, (Bytes{0x00, 0x00}));
}

// A command without a handler is still answered, with the single byte 0xC1. Receiving from an
// empty queue does not block but fails with EAGAIN.
TEST_F(SimIpmiControllerTest, UnknownCommandIsInvalidAndEmptyQueueIsAgain) {
    ASSERT_EQ(sendRaw(1, 0x06, 0x01, {}), 0);
    Got got = receive();
    EXPECT_EQ(got.data, (Bytes{0xC1}));
    EXPECT_EQ(got.netfn, 0x07);
    got = receive();
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.err, EAGAIN);
    EXPECT_FALSE(waitReadable());
}

// The first send has the wrong address type, the second the right type but the wrong channel. Both
// are recorded in requests() but not in accepted(), the difference other tests rely on.
TEST_F(SimIpmiControllerTest, RefusesAnAddressOtherThanTheSystemInterface) {
    EXPECT_EQ(sendRaw(1, 0x06, 0x01, {}, 0x01), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sendRaw(2, 0x06, 0x01, {}, 0x0C, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(bmc.accepted().empty());
    EXPECT_EQ(bmc.requests().size(), 2u);
}

// A step is used up by its send even if that send fails or gets no reply, so the third send meets
// the third step.
TEST_F(SimIpmiControllerTest, ScriptedStepsApplyOnePerSendInOrder) {
    bmc.script({Step::failSend(ENOMEM), Step::silent(), Step::answer(0xC0, {1})});
    EXPECT_EQ(sendRaw(1, 0x30, 0xA2, {}), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(sendRaw(2, 0x30, 0xA2, {}), 0);
    EXPECT_FALSE(waitReadable());
    EXPECT_EQ(sendRaw(3, 0x30, 0xA2, {}), 0);
    Got got = receive();
    EXPECT_EQ(got.msgid, 3);
    EXPECT_EQ(got.data, (Bytes{0xC0, 1}));
    // Steps used up: the table answers again.
    EXPECT_EQ(sendRaw(4, 0x30, 0xA2, {}), 0);
    EXPECT_EQ(receive().data, (Bytes{0xC1}));
}

// The stale reply has the id before the real one, 8 for 9. The real reply is 301 bytes with its
// code; it is cut to 253 and still delivered along with the EMSGSIZE error, so the caller can read
// its id and first bytes.
TEST_F(SimIpmiControllerTest, StaleReplyComesFirstAndOversizeIsCut) {
    Step step = Step::answer(0x00, Bytes(300, 0xAB));
    step.stale = Reply{0x00, {0x55}};
    bmc.script(step);
    ASSERT_EQ(sendRaw(9, 0x30, 0xA2, {}), 0);
    Got stale = receive();
    EXPECT_EQ(stale.rc, 0);
    EXPECT_EQ(stale.msgid, 8);
    Got big = receive();
    EXPECT_EQ(big.rc, -1);
    EXPECT_EQ(big.err, EMSGSIZE);
    EXPECT_EQ(big.msgid, 9);
    EXPECT_EQ(big.data.size(), 253u);
    EXPECT_EQ(big.data[0], 0x00);
}

// The faults come in a fixed order: first the failed poll, then the failed receive, then two empty
// waits, then the reply. Only polls enter the list of waits, each with its own timeout, which
// makes five entries.
TEST_F(SimIpmiControllerTest, DelayedReplyAndFailedWaitsAndReceives) {
    Step step = Step::answer(0x00);
    step.delayWaits = 2;
    step.pollFailures = 1;
    step.receiveFailures = 1;
    bmc.script(step);
    ASSERT_EQ(sendRaw(1, 0x30, 0xA2, {}), 0);
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(dev.poll(&p, 1, 20001), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_TRUE(waitReadable());  // the failing receive is readable
    EXPECT_EQ(receive().err, EIO);
    EXPECT_FALSE(waitReadable());
    EXPECT_FALSE(waitReadable());
    EXPECT_TRUE(waitReadable());
    EXPECT_EQ(receive().rc, 0);
    EXPECT_EQ(bmc.waits(), (std::vector<int>{20001, 1000, 1000, 1000, 1000}));
}

// Changing the nodes does not affect the file already open. The reply belongs to the file that
// sent the request, so polling the second one finds nothing. The three opens include the refused
// one.
TEST_F(SimIpmiControllerTest, NodesOpenCloseAndRepliesStayWithTheirFile) {
    dev.setNodes({"/dev/ipmi/0"});
    EXPECT_EQ(dev.open("/dev/ipmi0", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    int second = dev.open("/dev/ipmi/0", O_RDWR);
    ASSERT_GT(second, 0);
    EXPECT_EQ(bmc.openClients(), 2u);
    ASSERT_EQ(sendRaw(1, 0x06, 0x01, {}), 0);
    struct pollfd p = {second, POLLIN, 0};
    EXPECT_EQ(dev.poll(&p, 1, 0), 0);
    EXPECT_EQ(dev.close(second), 0);
    EXPECT_EQ(dev.close(second), -1);
    EXPECT_EQ(dev.openCount(), 1u);
    EXPECT_EQ(dev.opens().size(), 3u);
}

TEST_F(SimIpmiControllerTest, ManyThreadsOpenSendReceiveAndCloseAtOnce) {
    // The controller is thread-safe; so must the device in front of it be.
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t; the rest is
        // shared by reference and outlives the threads through the joins below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int own = dev.open("/dev/ipmi0", O_RDWR);
                struct ipmi_system_interface_addr addr = {0x0C, 0x0F, 0};
                struct ipmi_req req;
                std::memset(&req, 0, sizeof req);
                req.addr = reinterpret_cast<unsigned char*>(&addr);
                req.addr_len = sizeof addr;
                // Gives every round its own id, for example 1 * 300 + 5 = 305, so a reply that
                // reached the wrong thread would be noticed.
                req.msgid = t * kRounds + round;
                req.msg.netfn = 0x06;
                req.msg.cmd = 0x01;
                struct pollfd p = {own, POLLIN, 0};
                unsigned char from[8] = {};
                uint8_t data[253] = {};
                struct ipmi_recv recv;
                std::memset(&recv, 0, sizeof recv);
                recv.addr = from;
                recv.addr_len = sizeof from;
                recv.msg.data = data;
                recv.msg.data_len = sizeof data;
                // The steps run in order and stop at the first failure. A failed round therefore
                // also skips its close, which would show in the totals below.
                const bool ok = own > 0 && dev.ioctl(own, IPMICTL_SEND_COMMAND, &req) == 0 &&
                                dev.poll(&p, 1, 1000) == 1 && dev.ioctl(own, IPMICTL_RECEIVE_MSG_TRUNC, &recv) == 0 &&
                                recv.msgid == req.msgid && dev.close(own) == 0;
                if (!ok) ++failures;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(dev.openCount(), 1u);  // the fixture's own
    EXPECT_EQ(dev.closes(), static_cast<unsigned>(kThreads * kRounds));
    EXPECT_EQ(dev.opens().size(), static_cast<size_t>(kThreads * kRounds + 1));
    // Each round makes two ioctls, one send and one receive, so 2 * 8 * 300 = 4800; polls are not
    // among them.
    EXPECT_EQ(dev.ioctls().size(), static_cast<size_t>(2 * kThreads * kRounds));
}

}  // namespace
