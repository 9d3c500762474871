// The simulated flash store as a controller's client sees it: replies,
// what it refuses and notes as violations, faults, the listener, its end state.
#include "FlashStoreSim.h"
#include "IpmiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

using namespace ipmisim;
using namespace usbdisksim;

namespace {

// Sends one request from a client of the controller; the send's result.
int send(SimIpmiController& bmc, int client, long msgid, uint8_t netfn, uint8_t cmd, Bytes& data) {
    struct ipmi_system_interface_addr addr = {IPMI_SYSTEM_INTERFACE_ADDR_TYPE, IPMI_BMC_CHANNEL, 0};
    struct ipmi_req req = ipmitest::driverRequest(addr, msgid, netfn, cmd, data);
    return bmc.send(client, req);
}

class FlashStoreSimTest : public ::testing::Test {
protected:
    SimIpmiController bmc;
    FlashStoreSim store{bmc};
    int client = bmc.openClient();
    long msgid = 1;

    // One request and its reply data (completion code first); empty when
    // nothing came back.
    Bytes exchange(uint8_t cmd, Bytes data, uint8_t netfn = 0x30) {
        return ipmitest::clientExchange(bmc, client, msgid++, netfn, cmd, std::move(data));
    }
    Bytes quarn(Bytes data) { return exchange(0xA2, std::move(data)); }
    void openSession() { ASSERT_EQ(quarn({0x12, 0x02, 0xB0, 0x04, 0x00, 0x00})[0], 0x00); }
};

TEST_F(FlashStoreSimTest, QueriesAnswerTheirSettings) {
    store.setStoreType(1);
    store.setAccessState(2);
    store.setGeneration(0x42);
    EXPECT_EQ(exchange(0xAD, {0x00, 0x00}), (Bytes{0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(exchange(0xAE, {0x00, 0x00}), (Bytes{0x00, 0x02, 0x00, 0x00}));
    EXPECT_EQ(exchange(0xBD, {}), (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42}));
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(FlashStoreSimTest, SessionHandleInEveryReply) {
    store.setHandle(0xBEEF);
    EXPECT_EQ(quarn({0x12, 0x02, 0x3C, 0x00, 0x00, 0x00}), (Bytes{0x00, 0xEF, 0xBE, 0, 0, 0, 0}));
    EXPECT_TRUE(store.sessionOpen());
    EXPECT_EQ(store.sessionTimeout(), 60u);
    // A second session while one is open is refused.
    EXPECT_EQ(quarn({0x00, 0x00, 0x3C, 0x00, 0x00, 0x00})[0], 0x07);
    EXPECT_EQ(quarn({0x01, 0xEF, 0xBE, 0x00, 0x00}), (Bytes{0x00, 0xEF, 0xBE}));
    EXPECT_FALSE(store.sessionOpen());
}

TEST_F(FlashStoreSimTest, PartitionQueries) {
    store.setStaticSlot(1, "QRN022");
    store.setStaticSlot(7, "QRN1");
    store.setDynamicSlot(2, "SECUPD", 8);
    openSession();
    EXPECT_EQ(quarn({0x03, 0x34, 0x12, 0x00, 0x00}),
              (Bytes{0x00, 0x34, 0x12, 0x00, 0x82, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(quarn({0x04, 0x34, 0x12, 0x00, 0x01, 0x00, 0x00}),
              (Bytes{0x00, 0x34, 0x12, 0, 0, 'Q', 'R', 'N', '0', '2', '2', 0}));
    EXPECT_EQ(quarn({0x04, 0x34, 0x12, 0x00, 0x07, 0x00, 0x00}),
              (Bytes{0x00, 0x34, 0x12, 0, 0, 'Q', 'R', 'N', '1', 0, 0, 0}));
    EXPECT_EQ(quarn({0x04, 0x34, 0x12, 0x80, 0x02, 0x00, 0x00})[5], 'S');
    EXPECT_EQ(quarn({0x04, 0x34, 0x12, 0x00, 0x03, 0x00, 0x00})[0], 0x0C);  // empty slot
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(FlashStoreSimTest, RequestsItCannotAcceptAreViolations) {
    EXPECT_EQ(quarn({0x03, 0x34, 0x12, 0x00, 0x00})[0], 0x80);  // no session
    openSession();
    EXPECT_EQ(quarn({0x03, 0x35, 0x12, 0x00, 0x00})[0], 0x80);  // wrong handle
    EXPECT_EQ(quarn({0x03, 0x34, 0x12, 0x00})[0], 0xC7);        // too short
    EXPECT_EQ(quarn({0x03, 0x34, 0x12, 0x00, 0x01})[0], 0xCC);  // reserved byte set
    EXPECT_EQ(quarn({0x04, 0x34, 0x12, 0x40, 0x00, 0x00, 0x00})[0], 0xCC);  // no such kind
    EXPECT_EQ(quarn({0x07, 0x34, 0x12, 0x01, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x41})[0], 0xCC);
    EXPECT_EQ(exchange(0xAD, {0x00}), (Bytes{0xC7, 0x00, 0x00, 0x00}));
    EXPECT_EQ(store.violations(),
              (std::vector<std::string>{"#1 cmd=0xa2 sub=0x03: no session open",
                                        "#3 cmd=0xa2 sub=0x03: handle 0x1235, must be 0x1234",
                                        "#4 cmd=0xa2 sub=0x03: request length 6, must be 7",
                                        "#5 cmd=0xa2 sub=0x03: byte 6 is 0x01, must be 0x00",
                                        "#6 cmd=0xa2 sub=0x04: slot 0x40/0 does not exist",
                                        "#7 cmd=0xa2 sub=0x07: byte 13 is 0x41, must be 0x40",
                                        "#8 cmd=0xad: request length 3, must be 4"}));
    // Sub-commands the store does not know.
    EXPECT_EQ(quarn({0x27, 0x34, 0x12})[0], 0xC1);
}

TEST_F(FlashStoreSimTest, AttachDetachCreateDeleteReachTheListener) {
    std::vector<std::string> heard;
    FlashStoreListener listener;
    listener.attached = [&](const std::string& n, SlotKind k, unsigned s) {
        heard.push_back("attached " + n + (k == SlotKind::Static ? " static " : " dynamic ") + std::to_string(s));
    };
    listener.detached = [&](const std::string& n, SlotKind k, unsigned s) {
        heard.push_back("detached " + n + (k == SlotKind::Static ? " static " : " dynamic ") + std::to_string(s));
    };
    listener.created = [&](const std::string& n, unsigned s, uint64_t bytes) {
        heard.push_back("created " + n + " " + std::to_string(s) + " " + std::to_string(bytes));
    };
    listener.deleted = [&](const std::string& n, unsigned s) {
        heard.push_back("deleted " + n + " " + std::to_string(s));
        EXPECT_EQ(store.dynamicSlots(), 0);  // told after the change, outside the lock
    };
    store.setListener(listener);
    store.setStaticSlot(2, "QRN022");
    openSession();
    EXPECT_EQ(quarn({0x07, 0x34, 0x12, 0x05, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40})[0], 0x00);
    EXPECT_EQ(quarn({0x05, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(store.attachedStatic(), 0x0004);
    EXPECT_EQ(store.attachedDynamic(), 0x0001);
    // Attaching an empty slot changes nothing.
    EXPECT_EQ(quarn({0x05, 0x34, 0x12, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x0C);
    EXPECT_EQ(quarn({0x06, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x00);
    // The drop box goes only once the host gave it back.
    EXPECT_EQ(quarn({0x08, 0x34, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})[0], 0x08);
    EXPECT_EQ(store.dynamicSlots(), 0x0001);
    EXPECT_EQ(quarn({0x06, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(quarn({0x08, 0x34, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(quarn({0x08, 0x34, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})[0], 0x0C);  // gone
    EXPECT_EQ(heard, (std::vector<std::string>{"created SECUPD 0 163840", "attached QRN022 static 2",
                                               "attached SECUPD dynamic 0", "detached QRN022 static 2",
                                               "detached SECUPD dynamic 0", "deleted SECUPD 0"}));
}

TEST_F(FlashStoreSimTest, FullStoreRefusesAnotherDropBox) {
    for (unsigned s = 0; s < FlashStoreSim::kSlots; ++s) store.setDynamicSlot(s, "X", 1);
    openSession();
    EXPECT_EQ(quarn({0x07, 0x34, 0x12, 0x05, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40})[0], 0x13);
}

// Only a detach gives a partition back: what is attached when the session
// ends stays attached, for the next session too; detaching slots that are
// empty or not attached is accepted.
TEST_F(FlashStoreSimTest, AttachmentsOutliveTheSession) {
    std::vector<std::string> heard;
    FlashStoreListener listener;
    listener.attached = [&](const std::string& n, SlotKind, unsigned s) {
        heard.push_back("attached " + n + " " + std::to_string(s));
    };
    listener.detached = [&](const std::string& n, SlotKind, unsigned s) {
        heard.push_back("detached " + n + " " + std::to_string(s));
    };
    store.setListener(listener);
    store.setStaticSlot(0, "QRN001", true);
    store.setStaticSlot(2, "QRN022");
    store.setDynamicSlot(1, "SECUPD", 640, true);
    // A store that starts with partitions attached shows them.
    store.announceAttached();
    EXPECT_EQ(heard, (std::vector<std::string>{"attached QRN001 0", "attached SECUPD 1"}));
    openSession();
    EXPECT_EQ(quarn({0x05, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(quarn({0x01, 0x34, 0x12, 0x00, 0x00})[0], 0x00);
    EXPECT_FALSE(store.sessionOpen());
    EXPECT_EQ(store.attachedStatic(), 0x0005);
    EXPECT_EQ(store.attachedDynamic(), 0x0002);
    EXPECT_EQ(heard.size(), 3u);  // the attach of QRN022, no detach
    openSession();
    EXPECT_EQ(quarn({0x08, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00})[0], 0x08);
    EXPECT_EQ(quarn({0x06, 0x34, 0x12, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(store.attachedStatic(), 0);
    EXPECT_EQ(store.attachedDynamic(), 0);
    EXPECT_EQ(quarn({0x06, 0x34, 0x12, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(quarn({0x08, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(heard, (std::vector<std::string>{"attached QRN001 0", "attached SECUPD 1", "attached QRN022 2",
                                               "detached QRN001 0", "detached QRN022 2", "detached SECUPD 1"}));
    const std::vector<std::string> events = store.events();
    EXPECT_NE(std::find(events.begin(), events.end(), "delete dynamic=0x0002 refused: slot 1 is attached"),
              events.end());
    EXPECT_TRUE(store.violations().empty());
}

// Sessions on the store's clock: a session expires once its time-out went by
// with no request carrying its handle; the next request with the handle is
// refused (0x80) and noted; what was attached stays attached.
class SessionTimeOut : public FlashStoreSimTest {
protected:
    double now = 0;
    void SetUp() override {
        store.setClock([this] { return now; });
        store.setStaticSlot(2, "QRN022");
        openSession();  // time-out 1200
    }
    uint8_t index() { return quarn({0x03, 0x34, 0x12, 0x00, 0x00})[0]; }
};

TEST_F(SessionTimeOut, EveryRequestWithTheHandleKeepsTheSession) {
    now = 1199;
    EXPECT_EQ(index(), 0x00);
    now = 2398;  // 1199 s after the last one
    EXPECT_EQ(quarn({0x0A, 0x34, 0x12, 0x05, 0x00, 0x00})[0], 0x00);  // a status poll carries it too
    now = 3597;
    EXPECT_EQ(index(), 0x00);
    EXPECT_FALSE(store.sessionExpired());
    const SessionIdle idle = store.longestIdle();
    EXPECT_EQ(idle.seconds, 1199);
    EXPECT_EQ(idle.endedBy, "sub=0x03");
    EXPECT_EQ(store.idleState(), "longest=1199 s before sub=0x03\n");
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(SessionTimeOut, RequestsWithoutTheHandleDoNot) {
    struct Case {
        const char* name;
        uint8_t cmd;
        Bytes data;
    };
    const Case others[] = {
        {"another handle", 0xA2, {0x03, 0x35, 0x12, 0x00, 0x00}},
        {"readiness", 0xA9, {0x1E}},
        {"store type", 0xAD, {0x00, 0x00}},
        {"generation", 0xBD, {}},
    };
    for (const Case& c : others) {
        now += 600;
        exchange(c.cmd, c.data);
        EXPECT_EQ(store.sessionExpired(), now >= 1200) << c.name;
    }
    store.setDynamicSlot(0, "SECUPD", 8, false);
    EXPECT_EQ(quarn({0x05, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x80);
    EXPECT_EQ(store.longestIdle().endedBy, "expiry");
    EXPECT_EQ(store.longestIdle().seconds, 1200);
    EXPECT_EQ(store.endState().substr(store.endState().find("store session=")),
              "store session=expired timeout=1200\n"
              "store static slot=2 name=QRN022 attached=no\n"
              "store dynamic slot=0 name=SECUPD blocks=8 attached=no\n"
              "store begin sub=0x12 timeout=1200 handle=0x1234\n"
              "store expire handle=0x1234 timeout=1200\n"
              "store zc -> 0x00\n"
              "store violation #2 cmd=0xa2 sub=0x03: handle 0x1235, must be 0x1234\n"
              "store violation #6 cmd=0xa2 sub=0x05: handle 0x1234 expired: no request carried it for 1200 s\n"
              "store violations=2\n");
}

TEST_F(SessionTimeOut, AnExpiredSessionLeavesItsPartitionsAttached) {
    EXPECT_EQ(quarn({0x05, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x00);
    now = 1200;
    EXPECT_TRUE(store.sessionExpired());
    EXPECT_EQ(quarn({0x06, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x80);
    EXPECT_EQ(quarn({0x01, 0x34, 0x12, 0x00, 0x00})[0], 0x80);
    EXPECT_EQ(store.attachedStatic(), 0x0004);
    // A new session may take them back.
    openSession();
    EXPECT_FALSE(store.sessionExpired());
    EXPECT_EQ(quarn({0x06, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(store.attachedStatic(), 0);
    EXPECT_EQ(store.violations().size(), 2u);
}

TEST_F(SessionTimeOut, ATimeOutOfZeroAsksForNone) {
    EXPECT_EQ(quarn({0x01, 0x34, 0x12, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(quarn({0x12, 0x02, 0x00, 0x00, 0x00, 0x00})[0], 0x00);
    now = 100000;
    EXPECT_EQ(index(), 0x00);
    EXPECT_FALSE(store.sessionExpired());
}

TEST_F(FlashStoreSimTest, FaultsHitTheCallsTheyName) {
    StoreFault code;
    code.sub = 0x03;
    code.call = 2;
    code.count = 2;
    code.completionCode = 0x03;
    store.addFault(code);
    StoreFault failing;
    failing.cmd = 0xAD;
    failing.kind = StoreFault::Kind::FailSend;
    store.addFault(failing);
    openSession();
    const Bytes index{0x03, 0x34, 0x12, 0x00, 0x00};
    EXPECT_EQ(quarn(index)[0], 0x00);
    EXPECT_EQ(quarn(index), (Bytes{0x03, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(quarn(index)[0], 0x03);
    EXPECT_EQ(quarn(index)[0], 0x00);
    EXPECT_TRUE(exchange(0xAD, {0x00, 0x00}).empty());
    EXPECT_EQ(bmc.requests().back().sendErrno, EIO);
    EXPECT_EQ(exchange(0xAD, {0x00, 0x00})[0], 0x00);
}

TEST_F(FlashStoreSimTest, PendingCommandTakesEffectWhenReportedDone) {
    store.setStaticSlot(2, "QRN022");
    StoreFault pending;
    pending.sub = 0x05;
    pending.kind = StoreFault::Kind::Pending;
    pending.completionCode = 0x02;
    pending.pollStatuses = {0x02, 0x00};
    store.addFault(pending);
    openSession();
    EXPECT_EQ(quarn({0x05, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x02);
    EXPECT_EQ(store.attachedStatic(), 0);
    const Bytes poll{0x0A, 0x34, 0x12, 0x05, 0x00, 0x00};
    EXPECT_EQ(quarn(poll), (Bytes{0x00, 0x34, 0x12, 0x02, 0x00}));
    EXPECT_EQ(store.attachedStatic(), 0);
    EXPECT_EQ(quarn(poll), (Bytes{0x00, 0x34, 0x12, 0x00, 0x00}));
    EXPECT_EQ(store.attachedStatic(), 0x0004);
    // Nothing pending any more: no success to report.
    EXPECT_EQ(quarn(poll), (Bytes{0x00, 0x34, 0x12, 0x01, 0x00}));
}

TEST_F(FlashStoreSimTest, RefusedSessionsAndNoEffect) {
    store.refuseSessions(2, 0x04);
    EXPECT_EQ(quarn({0x12, 0x02, 0xB0, 0x04, 0x00, 0x00})[0], 0x04);
    EXPECT_EQ(quarn({0x00, 0x00, 0xB0, 0x04, 0x00, 0x00})[0], 0x04);
    openSession();
    StoreFault ignored;
    ignored.sub = 0x07;
    ignored.kind = StoreFault::Kind::NoEffect;
    store.addFault(ignored);
    EXPECT_EQ(quarn({0x07, 0x34, 0x12, 0x05, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40})[0], 0x00);
    EXPECT_EQ(store.dynamicSlots(), 0);
}

TEST_F(FlashStoreSimTest, EndState) {
    store.setStaticSlot(2, "QRN022");
    store.setDynamicSlot(1, "SECUPD", 640, true);
    openSession();
    quarn({0x11, 0x34, 0x12, 0x00, 0x05});
    quarn({0x06, 0x34, 0x12, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00});
    EXPECT_EQ(store.endState(),
              "store type=0x00 access=0x00 generation=0x30 handle=0x1234\n"
              "store session=open timeout=1200\n"
              "store static slot=2 name=QRN022 attached=no\n"
              "store dynamic slot=1 name=SECUPD blocks=640 attached=no\n"
              "store flag=0x05\n"
              "store begin sub=0x12 timeout=1200 handle=0x1234\n"
              "store flag 0x05\n"
              "store detach static=0x00ff dynamic=0x00ff\n"
              "store violations=0\n");
}

TEST_F(FlashStoreSimTest, ClientsOnSeveralThreads) {
    store.setStaticSlot(0, "QRN001");
    openSession();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this] {
            const int own = bmc.openClient();
            for (int i = 0; i < 200; ++i) {
                Bytes data{0x05, 0x34, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
                if (i % 2) data[0] = 0x06;
                send(bmc, own, i, 0x30, 0xA2, data);
                bmc.receive(own, 253);
            }
            bmc.closeClient(own);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(store.violations().size(), 0u);
    EXPECT_EQ(store.events().size(), 1u + 8 * 200);
}

// --- the single-command stage-and-update protocol ---------------------------

// The control file of these tests, naming one payload file, and its SHA-256.
const std::string kControl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n\t<File order=\"2\"><Hash>" +
                             bytesDigest("abc", "SHA256").value() +
                             "</Hash><Source>payload/fw.bin</Source><Mode>filecopy</Mode><Algorithm>SHA256</Algorithm>\n"
                             "</File>\n</QUARN_Update>\n\n";
const std::string kControlHash = bytesDigest(kControl, "SHA256").value();

class StageProtocolTest : public FlashStoreSimTest {
protected:
    testsupport::ScratchDir dropBox;
    DirectoryPartitions partitions;

    void SetUp() override {
        store.setDynamicSlot(1, "SECUPD", 640);
        partitions.setDirectory("SECUPD", dropBox.path());
        std::filesystem::create_directories(dropBox.file("payload"));
        dropBox.write("input_secupd.xml", kControl);
        dropBox.write("payload/fw.bin", "abc");
        store.setPartitionFiles(&partitions);
        openSession();
    }
    // Reply byte 5 of one operation (completion code 0 expected).
    int operation(uint8_t op, uint8_t byte6 = 0, uint8_t byte7 = 0) {
        const Bytes reply = quarn({0x26, 0x34, 0x12, op, byte6, byte7});
        EXPECT_EQ(reply.size(), 6u);
        if (reply.size() != 6 || reply[0] != 0x00) return -1;
        return reply[3];
    }
    // The header and the parts of a hash, as the host sends them.
    void sendHash(const std::string& hash) {
        EXPECT_EQ(operation(0x10), 0);
        for (size_t at = 0; at <= hash.size(); at += 10) {
            Bytes part{0x26, 0x34, 0x12, 0x10, 0x01};
            for (size_t i = 0; i < 10; ++i) part.push_back(at + i < hash.size() ? hash[at + i] : 0);
            part.push_back(0);
            EXPECT_EQ(quarn(part)[0], 0x00);
        }
    }
    int poll() { return operation(0x08); }
    int stage(uint8_t gpg = 0) { return operation(0x02, 0, gpg); }
};

TEST_F(FlashStoreSimTest, ZcStatesOnePerQueryTheLastRepeating) {
    store.setZcStates({0x01, 0x05});
    for (int expected : {0x01, 0x05, 0x05}) {
        const Bytes reply = exchange(0xA9, {0x1E});
        ASSERT_EQ(reply.size(), 28u);  // 30 bytes with network function and command
        EXPECT_EQ(reply[0], 0x00);
        EXPECT_EQ(reply[2], expected);  // reply byte 4
    }
    EXPECT_EQ(store.zcQueries(), 3u);
    EXPECT_EQ(exchange(0xA9, {0x1E, 0x00})[0], 0xC7);
    EXPECT_EQ(exchange(0xA9, {0x1F})[0], 0xCC);
    EXPECT_EQ(store.violations(), (std::vector<std::string>{"#4 cmd=0xa9: request length 4, must be 3",
                                                           "#5 cmd=0xa9: byte 2 is 0x1f, must be 0x1e"}));
    StoreFault failing;
    failing.cmd = 0xA9;
    failing.count = 0;
    failing.kind = StoreFault::Kind::FailSend;
    store.addFault(failing);
    EXPECT_TRUE(exchange(0xA9, {0x1E}).empty());
}

TEST_F(StageProtocolTest, ProbeAndHashMethodsAnswerTheScript) {
    EXPECT_EQ(operation(0x01), 0x00);
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x20, 0x00, 0x00}), (Bytes{0x00, 0x34, 0x12, 0x00, 0x01, 0x00}));
    StageScript script;
    script.probeStatus = 0x01;
    script.hashMethods = 0x03;
    store.setStageScript(script);
    EXPECT_EQ(operation(0x01), 0x01);
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x20, 0x00, 0x00})[4], 0x03);
    // A controller without the protocol knows none of its operations.
    script.supported = false;
    store.setStageScript(script);
    for (uint8_t op : {0x01, 0x20, 0x08, 0x02}) EXPECT_EQ(quarn({0x26, 0x34, 0x12, op, 0x00, 0x00})[0], 0xC1);
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(StageProtocolTest, HashCheckComparesTheControlFileOfTheDetachedDropBox) {
    sendHash(kControlHash);
    EXPECT_EQ(store.receivedHash(), kControlHash);
    EXPECT_EQ(poll(), 0x00);
    EXPECT_EQ(poll(), 0x01);  // nothing pending any more

    StageScript script;
    script.matchStatus = 0x04;
    store.setStageScript(script);
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x04);

    sendHash(std::string(kControlHash).replace(0, 1, "c"));
    EXPECT_EQ(poll(), 0x26);
    sendHash(std::string(kControlHash).substr(0, 60));
    EXPECT_EQ(poll(), 0x26);

    std::filesystem::remove(dropBox.file("input_secupd.xml"));
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x26);

    // The controller cannot read a drop box the host holds.
    dropBox.write("input_secupd.xml", kControl);
    store.setDynamicSlot(1, "SECUPD", 640, true);
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x26);
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(StageProtocolTest, ScriptedPollsBeforeTheCheck) {
    StageScript script;
    script.checkPolls = {0x02, 0x09, StageScript::kHashCheck};
    store.setStageScript(script);
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x02);
    EXPECT_EQ(poll(), 0x09);
    EXPECT_EQ(poll(), 0x00);
    script.checkPolls = {0x07};
    store.setStageScript(script);
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x07);
    // A final failure: the stage that follows is not accepted.
    EXPECT_EQ(stage(), 0x01);
}

TEST_F(StageProtocolTest, StageNeedsAPassedCheckOrTheSignature) {
    EXPECT_EQ(stage(), 0x01);  // no hash checked yet
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x00);
    EXPECT_EQ(stage(), 0x04);
    EXPECT_EQ(stage(1), 0x01);  // GPG was not offered
    StageScript script;
    script.hashMethods = 0x02;
    store.setStageScript(script);
    EXPECT_EQ(stage(1), 0x01);  // no signature in the drop box
    dropBox.write("payload/package.xml.sign", "signed");
    EXPECT_EQ(stage(1), 0x04);
    store.setDynamicSlot(1, "SECUPD", 640, true);
    EXPECT_EQ(stage(1), 0x01);  // attached to the host
    const std::vector<std::string> events = store.events();
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"stage op=0x02 gpg=1 refused: no payload/package.xml.sign",
                                        "stage op=0x02 gpg=1 -> 0x04", "staged",
                                        "stage op=0x02 gpg=1 refused: no detached drop box"}));
}

TEST_F(StageProtocolTest, StageChecksEveryFileTheControlFileNames) {
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x00);
    // The file changed after the hash check, then the control file is no XML.
    dropBox.write("payload/fw.bin", "abd");
    EXPECT_EQ(stage(), 0x01);
    EXPECT_EQ(store.events().back(), "stage op=0x02 gpg=0 refused: payload/fw.bin SHA256 " +
                                         bytesDigest("abd", "SHA256").value() + " is not its Hash");
    dropBox.write("payload/fw.bin", "abc");
    dropBox.write("input_secupd.xml", "<QUARN_Update><File>");
    sendHash(bytesDigest("<QUARN_Update><File>", "SHA256").value());
    EXPECT_EQ(poll(), 0x00);
    EXPECT_EQ(stage(), 0x01);
    EXPECT_EQ(store.events().back(), "stage op=0x02 gpg=0 refused: input_secupd.xml: not well-formed XML");
    dropBox.write("input_secupd.xml", kControl);
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x00);
    EXPECT_EQ(stage(), 0x04);
    const std::vector<std::string> events = store.events();
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{"stage file payload/fw.bin SHA256 " + bytesDigest("abc", "SHA256").value() +
                                            " checked",
                                        "stage op=0x02 gpg=0 -> 0x04", "staged"}));
}

TEST_F(StageProtocolTest, PendingStageIsPolledToItsStatus) {
    StageScript script;
    script.hashMethods = 0x02;
    script.stageReplies = {0x09, 0x02};
    script.stagePolls = {0x02, 0x03};
    store.setStageScript(script);
    dropBox.write("payload/package.xml.sign", "signed");
    EXPECT_EQ(operation(0x04, 0, 1), 0x09);
    EXPECT_EQ(operation(0x04, 0, 1), 0x02);
    EXPECT_EQ(poll(), 0x02);
    EXPECT_EQ(poll(), 0x03);
    EXPECT_EQ(poll(), 0x01);
    EXPECT_EQ(store.events().back(), "poll nothing pending -> 0x01");
}

TEST_F(StageProtocolTest, MalformedOperationsAreViolations) {
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x10, 0x01, 'a', 0x00})[0], 0xC7);  // a part of 8 bytes
    Bytes part{0x26, 0x34, 0x12, 0x10, 0x01, 'a', 0x00, 'b', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(quarn(part)[0], 0xCC);
    part[7] = 0;
    part[15] = 'z';
    EXPECT_EQ(quarn(part)[0], 0xCC);
    part[15] = 0;
    EXPECT_EQ(quarn(part)[0], 0xCC);  // no header before it
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x10, 0x00, 0x02})[0], 0xCC);
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x01, 0x00, 0x01})[0], 0xCC);
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x02, 0x00, 0x02})[0], 0xCC);
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x33, 0x00, 0x00})[0], 0xCC);
    EXPECT_EQ(quarn({0x26, 0x35, 0x12, 0x01, 0x00, 0x00})[0], 0x80);
    EXPECT_EQ(store.violations(),
              (std::vector<std::string>{"#2 cmd=0xa2 sub=0x26: request length 9, must be 8",
                                        "#3 cmd=0xa2 sub=0x26: hash part has a gap at byte 8",
                                        "#4 cmd=0xa2 sub=0x26: byte 17 is 0x7a, must be 0x00",
                                        "#5 cmd=0xa2 sub=0x26: hash part without a header before it",
                                        "#6 cmd=0xa2 sub=0x26: byte 7 is 0x02, must be 0x00 or 0x01",
                                        "#7 cmd=0xa2 sub=0x26: byte 7 is 0x01, must be 0x00",
                                        "#8 cmd=0xa2 sub=0x26: byte 7 is 0x02, must be 0x00 or 0x01",
                                        "#9 cmd=0xa2 sub=0x26: operation 0x33 does not exist",
                                        "#10 cmd=0xa2 sub=0x26: handle 0x1235, must be 0x1234"}));
}

TEST_F(StageProtocolTest, FaultsNameOneOperation) {
    StoreFault busy;
    busy.sub = 0x26;
    busy.op = 0x02;
    busy.call = 2;
    busy.count = 0;
    busy.completionCode = 0x02;
    store.addFault(busy);
    sendHash(kControlHash);
    EXPECT_EQ(poll(), 0x00);
    EXPECT_EQ(stage(), 0x04);  // the first stage is not hit
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x02, 0x00, 0x00})[0], 0x02);
    EXPECT_EQ(quarn({0x26, 0x34, 0x12, 0x02, 0x00, 0x00})[0], 0x02);
    EXPECT_EQ(operation(0x01), 0x00);
    const std::vector<std::string> events = store.events();
    EXPECT_EQ(events[events.size() - 2], "fault cmd=0xa2 sub=0x26 op=0x02 call=3 cc=0x02");
}

TEST_F(StageProtocolTest, VirtualAcResetIsAccepted) { EXPECT_EQ(operation(0x40), 0x09); }

}  // namespace
