// The simulated store's side of the earlier secure-update exchange
// (sub-commands 0x20, 0x22, 0x23): the drop box it shows the host, the check
// of update.xml and the signed archive, its removal, what it refuses.
#include "FlashStoreSim.h"
#include "IpmiTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ipmisim;
using namespace usbdisksim;

namespace {

const char* const kUpdateXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n"
    "\t<File order=\"1\"><Source>12345/fw.zip</Source><Destination>qrn022/.</Destination><Mode>signedunzip</Mode>"
    "</File>\n</QUARN_Update>\n\n";

class SecureUpdateSim : public ::testing::Test {
protected:
    SimIpmiController bmc;
    FlashStoreSim store{bmc};
    int client = bmc.openClient();
    long msgid = 1;
    testsupport::ScratchDir dropBox;
    DirectoryPartitions partitions;
    std::vector<std::string> heard;

    void SetUp() override {
        partitions.setDirectory("SECUPD", dropBox.path());
        store.setPartitionFiles(&partitions);
        FlashStoreListener listener;
        listener.created = [this](const std::string& name, unsigned slot, uint64_t bytes) {
            heard.push_back("created " + name + " " + std::to_string(slot) + " " + std::to_string(bytes));
        };
        listener.attached = [this](const std::string& name, SlotKind, unsigned slot) {
            heard.push_back("attached " + name + " " + std::to_string(slot));
        };
        listener.detached = [this](const std::string& name, SlotKind, unsigned slot) {
            heard.push_back("detached " + name + " " + std::to_string(slot));
        };
        listener.deleted = [this](const std::string& name, unsigned slot) {
            heard.push_back("deleted " + name + " " + std::to_string(slot));
        };
        store.setListener(listener);
        ASSERT_EQ(quarn({0x12, 0x02, 0xB0, 0x04, 0x00, 0x00})[0], 0x00);
    }
    Bytes quarn(Bytes data) { return ipmitest::clientExchange(bmc, client, msgid++, 0x30, 0xA2, std::move(data)); }
    Bytes begin(uint16_t blocks) {
        return quarn({0x20, 0x34, 0x12, 0xB0, 0x04, 0x00, static_cast<uint8_t>(blocks & 0xFF),
                      static_cast<uint8_t>(blocks >> 8), 0x00, 0x00});
    }
    /// ProcessSecureUpdate with the MD5 of text.
    Bytes process(const std::string& md5Text) {
        Bytes data{0x22, 0x34, 0x12, 0x00, 0x00};
        for (size_t k = 0; k < 16; ++k) data.push_back(static_cast<uint8_t>(std::stoul(md5Text.substr(2 * k, 2), nullptr, 16)));
        data.resize(27, 0x00);
        return quarn(data);
    }
    Bytes end() { return quarn({0x23, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}); }
    /// What the program leaves in the drop box for a signed archive.
    void fill() {
        std::filesystem::create_directories(dropBox.file("12345"));
        dropBox.write("12345/fw.zip", "zip");
        dropBox.write("12345/fw.zip.sig", "sig");
        dropBox.write("package.xml", "<package/>");
        dropBox.write("update.xml", kUpdateXml);
    }
    bool eventStarting(const std::string& prefix) const {
        for (const std::string& e : store.events())
            if (e.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
};

std::string md5(const std::string& bytes) { return bytesDigest(bytes, "MD5").value(); }

TEST_F(SecureUpdateSim, BeginShowsTheDropBoxProcessTakesItBackEndRemovesIt) {
    EXPECT_EQ(begin(162), (Bytes{0x00, 0x34, 0x12, 0x00, 0x00, 0x00}));
    EXPECT_EQ(store.attachedDynamic(), 0x01);
    EXPECT_NE(store.endState().find("store dynamic slot=0 name=SECUPD blocks=162 attached=yes"), std::string::npos);
    fill();
    EXPECT_EQ(process(md5(kUpdateXml)), (Bytes{0x00, 0x34, 0x12, 0x00}));
    EXPECT_EQ(store.attachedDynamic(), 0);
    EXPECT_EQ(end(), (Bytes{0x00, 0x34, 0x12, 0x00}));
    EXPECT_EQ(store.dynamicSlots(), 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"created SECUPD 0 5308416", "attached SECUPD 0", "detached SECUPD 0",
                                               "deleted SECUPD 0"}));
    EXPECT_EQ(store.events(), (std::vector<std::string>{
                                  "begin sub=0x12 timeout=1200 handle=0x1234", "secure update begin blocks=162 slot=0",
                                  "secure update process md5 " + md5(kUpdateXml) + " -> checked",
                                  "secure update end slot=0"}));
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(SecureUpdateSim, EndWithoutProcessRemovesTheDropBoxFromTheHost) {
    // After a failed mount or fill the program ends the exchange at once.
    ASSERT_EQ(begin(32)[0], 0x00);
    EXPECT_EQ(end()[0], 0x00);
    EXPECT_EQ(heard, (std::vector<std::string>{"created SECUPD 0 1048576", "attached SECUPD 0", "detached SECUPD 0",
                                               "deleted SECUPD 0"}));
    // A new exchange may follow.
    EXPECT_EQ(begin(32)[0], 0x00);
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(SecureUpdateSim, ProcessRefusesWhatIsNotTheSignedArchive) {
    struct Case {
        const char* name;
        std::function<void(testsupport::ScratchDir& dropBox)> change;
        std::string md5;  // empty: the control file's
        std::string reason;
    };
    const Case cases[] = {
        {"no control file", [](testsupport::ScratchDir& t) { std::filesystem::remove(t.file("update.xml")); }, "",
         "no update.xml in the drop box"},
        {"another MD5", [](testsupport::ScratchDir&) {}, std::string(32, 'a'), "update.xml MD5 " + md5(kUpdateXml)},
        {"no signature", [](testsupport::ScratchDir& t) { std::filesystem::remove(t.file("12345/fw.zip.sig")); }, "",
         "no 12345/fw.zip.sig in the drop box"},
        {"no package", [](testsupport::ScratchDir& t) { std::filesystem::remove(t.file("package.xml")); }, "",
         "no package.xml in the drop box"},
        {"no archive", [](testsupport::ScratchDir& t) { std::filesystem::remove(t.file("12345/fw.zip")); }, "",
         "no 12345/fw.zip in the drop box"},
        {"not an archive",
         [](testsupport::ScratchDir& t) {
             t.write("update.xml", "<QUARN_Update>\n\t<File order=\"1\"><Destination>qrn022/x</Destination>"
                                           "<Mode>dirmake</Mode></File>\n</QUARN_Update>\n");
         },
         "", "File order=1 is no signed archive"},
        {"nothing named", [](testsupport::ScratchDir& t) { t.write("update.xml", "<QUARN_Update/>"); }, "",
         "update.xml names no archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(begin(32)[0], 0x00);
        fill();
        c.change(dropBox);
        EXPECT_EQ(process(c.md5.empty() ? md5(dropBox.read("update.xml")) : c.md5)[0], 0x01);
        const std::string last = store.events().back();
        EXPECT_NE(last.find(" refused: " + c.reason), std::string::npos) << last;
        EXPECT_EQ(end()[0], 0x00);
        EXPECT_TRUE(store.violations().empty());
    }
}

TEST_F(SecureUpdateSim, BeginIsRefusedWhileTheDropBoxCannotBeShown) {
    ASSERT_EQ(begin(32)[0], 0x00);
    EXPECT_EQ(begin(32)[0], 0x01);
    EXPECT_TRUE(eventStarting("secure update begin blocks=32 refused: a secure update is in progress"));
    ASSERT_EQ(end()[0], 0x00);
    // A drop box the host made itself is in the way.
    store.setDynamicSlot(3, "SECUPD", 64);
    EXPECT_EQ(begin(32)[0], 0x01);
    EXPECT_TRUE(eventStarting("secure update begin blocks=32 refused: a drop box exists in slot 3"));
    for (unsigned s = 0; s < FlashStoreSim::kSlots; ++s) store.setDynamicSlot(s, "DYN" + std::to_string(s), 1);
    EXPECT_EQ(begin(32)[0], 0x13);
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(SecureUpdateSim, MalformedRequestsAreViolations) {
    struct Case {
        Bytes data;
        uint8_t code;
        std::string what;
    };
    const Case cases[] = {
        {{0x22, 0x34, 0x12, 0x00, 0x00}, 0xC7, "request length 7, must be 29"},
        {{0x22, 0x34, 0x12, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xCC,
         "no secure update begun"},
        {{0x23, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}, 0xCC, "no secure update begun"},
        {{0x23, 0x34, 0x12, 0x00, 0x00, 0x01, 0x00}, 0xCC, "byte 7 is 0x01, must be 0x00"},
        {{0x20, 0x34, 0x12, 0x3C, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00}, 0xCC, "bytes 5-6 are 0x3c 0x00, must be 0xb0 0x04"},
        {{0x20, 0x34, 0x12, 0xB0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 0xCC, "a drop box of 0 blocks"},
        {{0x20, 0x34, 0x12, 0xB0, 0x04, 0x01, 0x20, 0x00, 0x00, 0x00}, 0xCC, "byte 7 is 0x01, must be 0x00"},
        {{0x20, 0x35, 0x12, 0xB0, 0x04, 0x00, 0x20, 0x00, 0x00, 0x00}, 0x80, "handle 0x1235, must be 0x1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quarn(c.data)[0], c.code);
        ASSERT_FALSE(store.violations().empty());
        EXPECT_NE(store.violations().back().find(c.what), std::string::npos) << store.violations().back();
    }
    EXPECT_EQ(store.dynamicSlots(), 0);
    // A second ProcessSecureUpdate of one exchange.
    ASSERT_EQ(begin(32)[0], 0x00);
    fill();
    ASSERT_EQ(process(md5(kUpdateXml))[0], 0x00);
    EXPECT_EQ(process(md5(kUpdateXml))[0], 0xCC);
    EXPECT_NE(store.violations().back().find("the secure update was processed already"), std::string::npos);
}

TEST_F(SecureUpdateSim, FaultsAnswerInsteadOfTheStore) {
    StoreFault fault;
    fault.sub = 0x20;
    fault.completionCode = 0xC1;
    store.addFault(fault);
    EXPECT_EQ(begin(32)[0], 0xC1);
    EXPECT_EQ(store.dynamicSlots(), 0);
    EXPECT_EQ(begin(32)[0], 0x00);
    EXPECT_EQ(store.dynamicSlots(), 0x01);
}

}  // namespace
