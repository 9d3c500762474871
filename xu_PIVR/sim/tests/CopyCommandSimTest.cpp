// The simulated store's side of the older copy command (sub-command 0x09):
// the drop-box request, the four hash parts, the check of update.xml and
// its carrying out, what it refuses, pending answers, scripted faults.
#include "FlashStoreSim.h"
#include "IpmiTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ipmisim;
using namespace usbdisksim;

namespace {

const char* const kUpdateXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n"
    "\t<File order=\"1\"><Hash></Hash><Destination>qrn022/12345/current</Destination><Mode>dirmake</Mode>\n"
    "<Algorithm>MD5</Algorithm>\n</File>\n"
    "\t<File order=\"2\"><Hash>0cc175b9c0f1b6a831c399e269772661</Hash><Source>12345/current/a</Source>"
    "<Destination>qrn022/12345/current/a</Destination><Mode>filecopy</Mode><Algorithm>MD5</Algorithm>\n</File>\n"
    "</QUARN_Update>\n\n";

std::string md5(const std::string& bytes) { return bytesDigest(bytes, "MD5").value(); }

class CopyCommandSim : public ::testing::Test {
protected:
    SimIpmiController bmc;
    FlashStoreSim store{bmc};
    int client = bmc.openClient();
    long msgid = 1;
    testsupport::ScratchDir dropBox, qrn022;
    DirectoryPartitions partitions;

    void SetUp() override {
        store.setStaticSlot(2, "QRN022");
        store.setDynamicSlot(1, "SECUPD", 64);
        partitions.setDirectory("SECUPD", dropBox.path());
        partitions.setDirectory("QRN022", qrn022.path());
        store.setPartitionFiles(&partitions);
        std::filesystem::create_directories(dropBox.file("12345/current"));
        dropBox.write("12345/current/a", "a");
        dropBox.write("update.xml", kUpdateXml);
        ASSERT_EQ(quarn({0x12, 0x02, 0xB0, 0x04, 0x00, 0x00})[0], 0x00);
    }
    Bytes quarn(Bytes data) { return ipmitest::clientExchange(bmc, client, msgid++, 0x30, 0xA2, std::move(data)); }
    /// The completion codes of the drop-box request (for the slot bits, big
    /// endian as on the wire) and the four hash parts of hash.
    std::vector<int> copyCommand(const std::string& hash, uint16_t bits = 0x0002) {
        std::vector<int> codes;
        codes.push_back(quarn({0x09, 0x34, 0x12, 0x00, static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits & 0xFF),
                               0x00, 0x00, 0x00, 0x00, 0x00})[0]);
        for (size_t part = 0; part < 4; ++part) {
            Bytes data{0x09, 0x34, 0x12, 0x01};
            for (size_t i = 0; i < 10; ++i) {
                const size_t at = part * 10 + i;
                data.push_back(part < 3 || i < 2 ? static_cast<uint8_t>(hash.at(at)) : 0);
            }
            data.push_back(0x00);
            codes.push_back(quarn(data)[0]);
        }
        return codes;
    }
    bool copied() const { return std::filesystem::exists(qrn022.file("12345/current/a")); }
};

TEST_F(CopyCommandSim, TheFourthPartCarriesOutTheControlFile) {
    EXPECT_EQ(copyCommand(md5(kUpdateXml)), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(copied());
    EXPECT_TRUE(store.violations().empty());
    const std::string end = store.endState();
    EXPECT_NE(end.find("store copy #1 drop box dynamic=0x0002\n"
                       "store control dirmake QRN022/12345/current\n"
                       "store control filecopy SECUPD/12345/current/a -> QRN022/12345/current/a MD5 checked\n"
                       "store copy #1 hash " + md5(kUpdateXml) + " -> carried out\n"),
              std::string::npos)
        << end;
    EXPECT_NE(end.find("store file QRN022 12345/current/a size=1 md5=" + md5("a") + "\n"), std::string::npos) << end;
}

struct CopyRefusal {
    const char* name;
    std::function<void(FlashStoreSim& store, const testsupport::ScratchDir& dropBox)> arrange;
    uint16_t bits;
    int requestCode;
    std::string event;  // the copy command's last event
};

class CopyRefusals : public CopyCommandSim, public ::testing::WithParamInterface<CopyRefusal> {};

TEST_P(CopyRefusals, NothingIsCarriedOut) {
    const CopyRefusal& r = GetParam();
    if (r.arrange) r.arrange(store, dropBox);
    const std::string hash = md5(kUpdateXml);
    EXPECT_EQ(copyCommand(hash, r.bits), (std::vector<int>{r.requestCode, 0, 0, 0, 1}));
    EXPECT_FALSE(copied());
    EXPECT_EQ(store.events().back(), r.event);
    EXPECT_TRUE(store.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyRefusals,
    ::testing::Values(
        CopyRefusal{"OtherControlFile", [](FlashStoreSim&, const testsupport::ScratchDir& dropBox) { dropBox.write("update.xml", "<QUARN_Update/>\n"); },
                    0x0002, 0, "copy #1 hash " + md5(kUpdateXml) + " refused: update.xml MD5 " +
                                   md5("<QUARN_Update/>\n") + " is not the hash"},
        CopyRefusal{"NoControlFile", [](FlashStoreSim&, const testsupport::ScratchDir& dropBox) { std::filesystem::remove(dropBox.file("update.xml")); },
                    0x0002, 0, "copy #1 hash " + md5(kUpdateXml) + " refused: no update.xml in the drop box"},
        CopyRefusal{"NoDropBoxInTheSlot", nullptr, 0x0004, 1,
                    "copy #1 hash " + md5(kUpdateXml) + " refused: no drop box in dynamic 0x0004"},
        CopyRefusal{"DropBoxAttached", [](FlashStoreSim& store, const testsupport::ScratchDir&) { store.setDynamicSlot(1, "SECUPD", 64, true); },
                    0x0002, 1, "copy #1 hash " + md5(kUpdateXml) + " refused: the drop box is attached to the host"},
        CopyRefusal{"TargetAttached", [](FlashStoreSim& store, const testsupport::ScratchDir&) { store.setStaticSlot(2, "QRN022", true); }, 0x0002, 0,
                    "copy #1 hash " + md5(kUpdateXml) + " refused: update.xml could not be carried out"},
        CopyRefusal{"ScriptedCheckFails", [](FlashStoreSim& store, const testsupport::ScratchDir&) { store.setCopyScript(CopyScript{{1}, {}}); },
                    0x0002, 0, "copy #1 hash " + md5(kUpdateXml) + " refused: the check failed (scripted)"}),
    [](const ::testing::TestParamInfo<CopyRefusal>& info) { return std::string(info.param.name); });

TEST_F(CopyCommandSim, MalformedRequestsAreViolations) {
    // A part before any drop-box request, a request of another length, a
    // part with a gap, an unknown operation, the value bytes set.
    EXPECT_EQ(quarn({0x09, 0x34, 0x12, 0x01, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x00})[0], 0xCC);
    EXPECT_EQ(quarn({0x09, 0x34, 0x12, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00})[0], 0xC7);
    EXPECT_EQ(quarn({0x09, 0x34, 0x12, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0x00);
    EXPECT_EQ(quarn({0x09, 0x34, 0x12, 0x01, 'a', 'b', 0x00, 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0x00})[0], 0xCC);
    EXPECT_EQ(quarn({0x09, 0x34, 0x12, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00})[0], 0xCC);
    EXPECT_EQ(quarn({0x09, 0x34, 0x12, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00})[0], 0xCC);
    EXPECT_EQ(store.violations(), (std::vector<std::string>{
                                      "#2 cmd=0xa2 sub=0x09: hash part without a drop-box request before it",
                                      "#3 cmd=0xa2 sub=0x09: request length 12, must be 13",
                                      "#5 cmd=0xa2 sub=0x09: hash part 1: byte 8 holds no character",
                                      "#6 cmd=0xa2 sub=0x09: byte 5 is 0x02, must be 0x00 or 0x01",
                                      "#7 cmd=0xa2 sub=0x09: byte 11 is 0x01, must be 0x00",
                                  }));
    EXPECT_FALSE(copied());
}

TEST_F(CopyCommandSim, APendingFourthPartIsCarriedOutWhenThePollReportsItDone) {
    StoreFault pending;
    pending.sub = 0x09;
    pending.call = 5;
    pending.kind = StoreFault::Kind::Pending;
    pending.completionCode = 0x02;
    pending.pollStatuses = {0x02, 0x00};
    store.addFault(pending);
    EXPECT_EQ(copyCommand(md5(kUpdateXml)), (std::vector<int>{0, 0, 0, 0, 2}));
    EXPECT_FALSE(copied());
    EXPECT_EQ(quarn({0x0A, 0x34, 0x12, 0x09, 0x00, 0x00})[3], 0x02);
    EXPECT_EQ(quarn({0x0A, 0x34, 0x12, 0x09, 0x00, 0x00})[3], 0x00);
    EXPECT_TRUE(copied());
}

TEST_F(CopyCommandSim, ADamagedCopyIsListedAsItIs) {
    store.setCopyScript(CopyScript{{}, {"qrn022/12345/current/a"}});
    EXPECT_EQ(copyCommand(md5(kUpdateXml)).back(), 0);
    EXPECT_NE(store.endState().find("store file QRN022 12345/current/a size=0 md5=" + md5("") + "\n"),
              std::string::npos);
}

}  // namespace
