// The earlier secure-update exchange and the signed-unzip staging against the
// simulated store, which shows the drop box after BeginSecureUpdate, checks
// the control file's MD5 and the archive with ProcessSecureUpdate and removes
// the drop box with EndSecureUpdate; and the copy without hand-over, which
// leaves the last pass in the detached drop box.
#include <filesystem>
#include <stdexcept>

#include "DropBoxFixture.h"
#include "OSTypes.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SHA.h"

using namespace quarntest;

namespace {

const char* const kArchive = "qrn022/12345/fw.zip";

class SecureUpdate : public DropBoxFixture {
public:
    void fault(usbdisksim::StoreFault f) { store.addFault(f); }
    /// Removes a file of the working directory.
    void removeFile(const std::string& name) { std::filesystem::remove(dir.file(name)); }
    /// Makes the shell's "sync" throw, as any exception from below would.
    void failSync() {
        shell.statusOf = [this](const std::string& command) {
            if (command == kRescanCommand) storeDisks->searchPass();
            if (command == "sync") throw std::runtime_error("sync");
            return 0;
        };
    }

protected:
    void SetUp() override {
        DropBoxFixture::SetUp();
        dir.write("fw.zip", pattern(3000));
        dir.write("fw.zip.sig", "signature");
    }
    /// The signed archive of the working directory queued for destination.
    void queueArchive(const std::string& destination = kArchive) {
        queue({{dir.file("fw.zip"), destination, MODE_SIGNEDUNZIP}});
    }
    /// The sub-commands of the flash-store requests on the wire, in order,
    /// from the first secure-update request on.
    std::vector<int> secureUpdateSubs() const {
        std::vector<int> subs;
        for (const Bytes& b : wire())
            if (b.size() > 2 && b[1] == 0xA2 && (b[2] == 0x20 || !subs.empty())) subs.push_back(b[2]);
        return subs;
    }
    bool storeEvent(const std::string& prefix) const {
        for (const std::string& e : store.events())
            if (e.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
};

// --- the three requests ----------------------------------------------------------------

TEST_F(SecureUpdate, BeginAsksForTheDropBoxInBlocksAndEndRemovesIt) {
    ASSERT_TRUE(quarn->beginSecureUpdate(quarn->m_sessionHandle, 0x510000));
    ASSERT_EQ(sent(0x20).size(), 1u);
    EXPECT_EQ(sent(0x20)[0], (Bytes{0x30, 0xA2, 0x20, 0x34, 0x12, 0xB0, 0x04, 0x00, 0xA2, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(loggedInOrder({"Entering beginSecureUpdate", "beginSecureUpdate : Payload Size : 162",
                               "beginSecureUpdate Succeeded"}));
    // The controller shows the drop box itself: the host finds its disk.
    EXPECT_EQ(store.attachedDynamic(), 0x01);
    EXPECT_EQ(diskNodes(), std::vector<std::string>{"sda SECUPD"});
    EXPECT_NE(store.endState().find("name=SECUPD blocks=162 attached=yes"), std::string::npos);

    ASSERT_TRUE(quarn->endSecureUpdate(quarn->m_sessionHandle));
    ASSERT_EQ(sent(0x23).size(), 1u);
    EXPECT_EQ(sent(0x23)[0], (Bytes{0x30, 0xA2, 0x23, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(logged("endSecureUpdate Succeeded"));
    EXPECT_FALSE(dropBoxLeft());
    EXPECT_TRUE(diskNodes().empty());
    EXPECT_TRUE(store.violations().empty()) << store.endState();
}

TEST_F(SecureUpdate, ProcessSendsTheMd5TextAsSixteenBytes) {
    ASSERT_TRUE(quarn->beginSecureUpdate(quarn->m_sessionHandle, 0x10000));
    std::ofstream(dropBox + "/update.xml") << "<QUARN_Update/>";
    // The controller checks the drop box against what it received: this MD5
    // is not the control file's.
    EXPECT_FALSE(quarn->processSecureUpdate(quarn->m_sessionHandle, "00112233445566778899aabbccddeeff"));
    Bytes expected{0x30, 0xA2, 0x22, 0x34, 0x12, 0x00, 0x00};
    for (unsigned k = 0; k < 16; ++k) expected.push_back(static_cast<uint8_t>(k * 0x11));
    expected.resize(29, 0x00);
    ASSERT_EQ(sent(0x22).size(), 1u);
    EXPECT_EQ(sent(0x22)[0], expected);
    EXPECT_TRUE(logged("processSecureUpdate : pfnProcessSecureUpdate failed : Return Code - 0x0001"));
    EXPECT_TRUE(storeEvent("secure update process md5 00112233445566778899aabbccddeeff refused: update.xml MD5"));
    // The controller took the drop box back from the host.
    EXPECT_EQ(store.attachedDynamic(), 0);
    EXPECT_TRUE(store.violations().empty()) << store.endState();
}

struct RequestFailure {
    const char* name;
    uint8_t sub;
    usbdisksim::StoreFault::Kind kind;
    uint8_t code;
    std::string line;
};

std::ostream& operator<<(std::ostream& out, const RequestFailure& f) { return out << f.name; }

class RequestFailures : public SecureUpdate, public testing::WithParamInterface<RequestFailure> {};

TEST_P(RequestFailures, FailOnTheReplysCompletionCode) {
    const RequestFailure& f = GetParam();
    usbdisksim::StoreFault fault = codeFault(0xA2, f.sub, f.code, 1, 0);
    fault.kind = f.kind;
    store.addFault(fault);
    bool result = true;
    if (f.sub == 0x20) result = quarn->beginSecureUpdate(quarn->m_sessionHandle, 0x10000);
    if (f.sub == 0x22) result = quarn->processSecureUpdate(quarn->m_sessionHandle, std::string(32, '0'));
    if (f.sub == 0x23) result = quarn->endSecureUpdate(quarn->m_sessionHandle);
    EXPECT_FALSE(result);
    EXPECT_TRUE(logged(f.line));
    EXPECT_FALSE(logged("beginSecureUpdate Succeeded"));
    EXPECT_FALSE(logged("endSecureUpdate Succeeded"));
    // No status poll: the failure is the reply's own.
    EXPECT_TRUE(sent(0x0A).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFailures,
    testing::Values(
        RequestFailure{"Begin", 0x20, usbdisksim::StoreFault::Kind::CompletionCode, 0xC1,
                       "beginSecureUpdate : pfnBeginSecureUpdate failed : Return Code - 0x00c1"},
        RequestFailure{"Process", 0x22, usbdisksim::StoreFault::Kind::CompletionCode, 0xCC,
                       "processSecureUpdate : pfnProcessSecureUpdate failed : Return Code - 0x00cc"},
        RequestFailure{"End", 0x23, usbdisksim::StoreFault::Kind::CompletionCode, 0x01,
                       "endSecureUpdate : pfnEndSecureUpdate failed : Return Code - 0x0001"},
        // A request that never reached the controller is no success either.
        RequestFailure{"BeginNotSent", 0x20, usbdisksim::StoreFault::Kind::FailSend, 0x00,
                       "beginSecureUpdate : pfnBeginSecureUpdate failed : Return Code - 0x0001"},
        RequestFailure{"ProcessNotSent", 0x22, usbdisksim::StoreFault::Kind::FailSend, 0x00,
                       "processSecureUpdate : pfnProcessSecureUpdate failed : Return Code - 0x0001"},
        RequestFailure{"EndNotSent", 0x23, usbdisksim::StoreFault::Kind::FailSend, 0x00,
                       "endSecureUpdate : pfnEndSecureUpdate failed : Return Code - 0x0001"}),
    [](const testing::TestParamInfo<RequestFailure>& info) { return std::string(info.param.name); });

TEST_F(SecureUpdate, WithoutTheLibraryNoRequestSucceeds) {
    // The reply record stays cleared, completion code 0 and all.
    ReleaseTRQIPMILibrary();
    EXPECT_FALSE(quarn->beginSecureUpdate(quarn->m_sessionHandle, 0x10000));
    EXPECT_FALSE(quarn->processSecureUpdate(quarn->m_sessionHandle, std::string(32, '0')));
    EXPECT_FALSE(quarn->endSecureUpdate(quarn->m_sessionHandle));
    EXPECT_TRUE(logged("beginSecureUpdate : pfnBeginSecureUpdate failed : Return Code - 0x0000"));
    EXPECT_TRUE(logged("processSecureUpdate : pfnProcessSecureUpdate failed : Return Code - 0x0000"));
    EXPECT_TRUE(logged("endSecureUpdate : pfnEndSecureUpdate failed : Return Code - 0x0000"));
    EXPECT_TRUE(wire().empty());
}

// --- the signed-unzip staging ---------------------------------------------------------------

TEST_F(SecureUpdate, SignedArchiveIsStagedCheckedAndTheDropBoxRemoved) {
    queueArchive();
    const cfgEntry entry = quarn->m_cfgEntries.front();
    ASSERT_TRUE(quarn->CompleteSignedUnzip()) << int(quarn->getPIVRError());
    EXPECT_TRUE(quarn->m_copyVerified);
    EXPECT_EQ(quarn->m_copyState, 0);
    // Archive, signature and package as the controller found them.
    EXPECT_EQ(dropBoxFile("12345/fw.zip"), pattern(3000));
    EXPECT_EQ(dropBoxFile("12345/fw.zip.sig"), "signature");
    EXPECT_EQ(dropBoxFile("package.xml"), "<package/>\n");
    const std::string control = dropBoxFile("update.xml");
    EXPECT_EQ(control, document({entry}, false));
    EXPECT_EQ(control, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n\t<File order=\"1\">"
                       "<Source>12345/fw.zip</Source><Destination>qrn022/.</Destination><Mode>signedunzip</Mode>"
                       "</File>\n</QUARN_Update>\n\n");
    // Begin with the list's drop box (3000 + 9 + 11 bytes: 0x10000 and five
    // reserves), the control file's MD5, then End.
    EXPECT_EQ(secureUpdateSubs(), (std::vector<int>{0x20, 0x22, 0x23}));
    const unsigned blocks = (0x10000 + 5 * kEps) >> 15;
    EXPECT_EQ(sent(0x20)[0][8] | sent(0x20)[0][9] << 8, static_cast<int>(blocks));
    std::string sentMd5;
    for (size_t at = 7; at < 23; ++at) sentMd5 += hexByte(sent(0x22)[0][at]);
    EXPECT_EQ(sentMd5, md5(control));
    EXPECT_TRUE(storeEvent("secure update process md5 " + md5(control) + " -> checked"));
    EXPECT_FALSE(dropBoxLeft());
    EXPECT_TRUE(store.violations().empty()) << store.endState();
    // Nothing is created, attached or detached by the program itself.
    EXPECT_TRUE(sent(0x05).empty());
    EXPECT_TRUE(sent(0x06).empty());
    EXPECT_TRUE(sent(0x07).empty());
    EXPECT_TRUE(loggedInOrder({"CompleteSighnedUnzip Started", "beginSecureUpdate Succeeded",
                               "Dynamic Partition Mount Point: ", "/tmp/SECUPD/", "Entering populateDynPart",
                               "doCopy of Payload zip succeeded", "doCopy of Signature file succeeded",
                               "doCopy of Package XML file succeeded", "update.xml Contents: ", "update.xml Hash: ",
                               md5(control), "Dynamic Partition volumeLabel: ", "/tmp/SECUPD/update.xml",
                               "-- umountDynPartition Entry", "Entering processSecureUpdate",
                               "Entering endSecureUpdate", "endSecureUpdate Succeeded",
                               "EndSecureUpdate succeeded"}));
}

TEST_F(SecureUpdate, ADestinationWithoutSeparatorPutsEverythingInTheRoot) {
    queueArchive("fw.zip");
    ASSERT_TRUE(quarn->CompleteSignedUnzip()) << int(quarn->getPIVRError());
    EXPECT_EQ(dropBoxFile("fw.zip"), pattern(3000));
    EXPECT_EQ(dropBoxFile("fw.zip.sig"), "signature");
    EXPECT_EQ(dropBoxFile("package.xml"), "<package/>\n");
    // The package goes to the root under an empty destination.
    EXPECT_TRUE(loggedInOrder({"doCopy of Signature file succeeded", "Cmd: /bin/cp package.xml /tmp/SECUPD/ > /dev/null",
                               "doCopy of Package XML file succeeded"}));
    EXPECT_TRUE(store.violations().empty()) << store.endState();
}

TEST_F(SecureUpdate, OnEsxiTheSignedArchiveNeverFitsTheSmallLimit) {
    quarn->m_osType = ESXi;
    quarn->m_maxDropBoxSize = 0x1D00000;
    queueArchive();
    EXPECT_FALSE(quarn->CompleteSignedUnzip());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_PAYLOADTOOLARGE);
    EXPECT_TRUE(wire().empty());
    EXPECT_TRUE(loggedInOrder({"Resetting PayloadSize for ESXi", "Payload size exceeds Maximum Dynamic partition size.",
                               "copyPayload failed"}));
    EXPECT_EQ(quarn->m_copyState, 0);
}

// --- its failures ---------------------------------------------------------------------------

class SignedUnzipFailures;

struct SignedUnzipFailure {
    const char* name;
    std::function<void(SignedUnzipFailures&)> arrange;
    PIVRErrorCode code;
    std::vector<int> subs;           // the secure-update requests sent, in order
    std::vector<std::string> lines;  // logged in this order
};

std::ostream& operator<<(std::ostream& out, const SignedUnzipFailure& f) { return out << f.name; }

class SignedUnzipFailures : public SecureUpdate, public testing::WithParamInterface<SignedUnzipFailure> {
public:
    void limit(uint32_t bytes) { quarn->m_maxDropBoxSize = bytes; }
};

TEST_P(SignedUnzipFailures, GiveTheCodeAndEndTheExchangeWhenBegun) {
    const SignedUnzipFailure& f = GetParam();
    queueArchive();
    f.arrange(*this);
    EXPECT_FALSE(quarn->CompleteSignedUnzip());
    EXPECT_EQ(quarn->getPIVRError(), f.code);
    EXPECT_EQ(quarn->m_copyState, 0);
    EXPECT_EQ(secureUpdateSubs(), f.subs);
    EXPECT_TRUE(loggedInOrder(f.lines));
    EXPECT_TRUE(store.violations().empty()) << store.endState();
}

const char* const kEnded = "EndSecureUpdate succeeded";

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedUnzipFailures,
    testing::Values(
        SignedUnzipFailure{"TooLarge", [](SignedUnzipFailures& t) { t.limit(0x100000); }, PIVR_PAYLOADTOOLARGE, {},
                           {"Payload size exceeds Maximum Dynamic partition size.", "copyPayload failed"}},
        SignedUnzipFailure{"BeginRefused",
                           [](SignedUnzipFailures& t) { t.fault(codeFault(0xA2, 0x20, 0xC1)); },
                           PIVR_BEGINSECUREUPDATEFAILED, {0x20},
                           {"beginSecureUpdate : pfnBeginSecureUpdate failed : Return Code - 0x00c1",
                            "Begin Secure Update failed.", "copyPayload failed"}},
        SignedUnzipFailure{"MountFails", [](SignedUnzipFailures& t) { t.failMount(); }, PIVR_MOUNTFAILED,
                           {0x20, 0x23}, {"mountDynPartition did not succeed.", "copyPayload failed", kEnded}},
        SignedUnzipFailure{"FillFails", [](SignedUnzipFailures& t) { t.removeFile("fw.zip.sig"); }, PIVR_MOUNTFAILED,
                           {0x20, 0x23},
                           {"doCopy of Payload zip succeeded", "doCopy of Signature file failed",
                            "populateDynPart failed", "populateDynPart failed", "copyPayload failed", kEnded}},
        SignedUnzipFailure{"EndAfterMountRefused",
                           [](SignedUnzipFailures& t) {
                               t.failMount();
                               t.fault(codeFault(0xA2, 0x23, 0x01));
                           },
                           PIVR_MOUNTFAILED, {0x20, 0x23}, {"copyPayload failed", "EndSecureUpdate Failed"}},
        SignedUnzipFailure{"ProcessRefused",
                           [](SignedUnzipFailures& t) { t.fault(codeFault(0xA2, 0x22, 0x01)); },
                           PIVR_PROCESSSECUREUPDATEFAILED, {0x20, 0x22, 0x23},
                           {"processSecureUpdate failed", "copyPayload failed", kEnded}},
        SignedUnzipFailure{"EndRefused", [](SignedUnzipFailures& t) { t.fault(codeFault(0xA2, 0x23, 0x01)); },
                           PIVR_ENDSECUREUPDATEFAILED, {0x20, 0x22, 0x23},
                           {"EndSecureUpdate Failed", "copyPayload failed"}},
        SignedUnzipFailure{"InternalError", [](SignedUnzipFailures& t) { t.failSync(); }, PIVR_INTERNALERROR,
                           {0x20}, {"update.xml Hash: ", "copyPayload failed", "PIVR internal error"}}),
    [](const testing::TestParamInfo<SignedUnzipFailure>& info) { return std::string(info.param.name); });

TEST_F(SecureUpdate, AnEmptyListFailsTheFillNotTheProgram) {
    ASSERT_TRUE(quarn->StartCopyFile());
    EXPECT_FALSE(quarn->CompleteSignedUnzip());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_MOUNTFAILED);
    EXPECT_EQ(secureUpdateSubs(), (std::vector<int>{0x20, 0x23}));
    EXPECT_TRUE(loggedInOrder({"Entering populateDynPart", "populateDynPart failed", "copyPayload failed", kEnded}));
}

// --- the copy without hand-over -------------------------------------------------------------

TEST_F(SecureUpdate, CopyWithoutHandOverLeavesTheLastPassDetached) {
    // Two whole files that do not fit one drop box together.
    quarn->m_maxDropBoxSize = 0x10000 + kEps;
    dir.write("a.bin", pattern(0x9000));
    dir.write("b.bin", pattern(0x9001));
    queue({{"", "/payload", MODE_DIRMAKE},
           {dir.file("package.xml"), "/payload/package.xml", MODE_FILECOPY},
           {dir.file("a.bin"), "/payload/a.bin", MODE_FILECOPY},
           {dir.file("b.bin"), "/payload/b.bin", MODE_FILECOPY}},
          DIGEST_SHA256);
    ASSERT_TRUE(quarn->copyPayloadtoDynamicPartition()) << int(quarn->getPIVRError());
    EXPECT_EQ(quarn->m_copyState, 0);
    // Each pass attached and detached again; nothing handed over.
    std::vector<int> subs;
    for (const Bytes& b : sent(0x07)) EXPECT_EQ(b[5] | b[6] << 8, static_cast<int>((0x10000 + kEps) >> 15));
    for (const Bytes& b : wire())
        if (b[1] == 0xA2 && (b[2] == 0x05 || b[2] == 0x06 || b[2] == 0x07 || b[2] == 0x08 || b[2] == 0x09 ||
                             b[2] == 0x26))
            subs.push_back(b[2]);
    EXPECT_EQ(subs, (std::vector<int>{0x07, 0x05, 0x06, 0x05, 0x06}));
    // Only the second pass's file and its control file are left.
    std::vector<std::string> files;
    for (const auto& f : std::filesystem::recursive_directory_iterator(dropBox))
        if (f.is_regular_file()) files.push_back(std::filesystem::relative(f.path(), dropBox).string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"input_secupd.xml", "payload/b.bin"}));
    const std::string control = dropBoxFile("input_secupd.xml");
    EXPECT_EQ(control, document({quarn->m_cfgEntries[3]}, false));
    CSHA sha;
    char text[65] = {};
    sha.CalculateSHA256(control, false, text);
    EXPECT_TRUE(loggedInOrder({"update.xml Hash: ", text, "DetachPartition succeeded", "Exiting copyPayloadtoDynamicPartition"}));
    EXPECT_TRUE(dropBoxLeft());
    EXPECT_EQ(store.attachedDynamic(), 0);
    EXPECT_TRUE(store.violations().empty()) << store.endState();
    // The caller deletes it.
    EXPECT_TRUE(quarn->deleteDynamicPartition());
    EXPECT_TRUE(logged("DeleteDropBox succeeded"));
    EXPECT_FALSE(dropBoxLeft());
}

TEST_F(SecureUpdate, OnEsxiTheCopyWithoutHandOverAsksForTheLimit) {
    quarn->m_osType = ESXi;
    quarn->m_maxDropBoxSize = 0x1D00000;
    store.addFault(codeFault(0xA2, 0x07, 0x01));
    queueNewerList(DIGEST_SHA256);
    EXPECT_FALSE(quarn->copyPayloadtoDynamicPartition());
    ASSERT_EQ(sent(0x07).size(), 1u);
    EXPECT_EQ(sent(0x07)[0][5] | sent(0x07)[0][6] << 8, 0x1D00000 >> 15);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DROPBOXFAILED);
    EXPECT_TRUE(loggedInOrder({"Entering copyPayloadtoDynamicPartition", "Resetting PayloadSize for ESXi",
                               "copyPayload failed", "create drop box failed"}));
}

class CopyFailures;

struct CopyFailure {
    const char* name;
    std::function<void(CopyFailures&)> arrange;
    PIVRErrorCode code;
    bool dropBoxStays;
    std::vector<std::string> lines;   // logged in this order
    std::vector<std::string> absent;  // never logged
};

std::ostream& operator<<(std::ostream& out, const CopyFailure& f) { return out << f.name; }

class CopyFailures : public SecureUpdate, public testing::WithParamInterface<CopyFailure> {};

TEST_P(CopyFailures, GiveTheCodeAndLogOnlyTheCleanUpThatWorked) {
    const CopyFailure& f = GetParam();
    queueNewerList(DIGEST_SHA256);
    f.arrange(*this);
    EXPECT_FALSE(quarn->copyPayloadtoDynamicPartition());
    EXPECT_EQ(quarn->getPIVRError(), f.code);
    EXPECT_EQ(quarn->m_copyState, 0);
    EXPECT_EQ(dropBoxLeft(), f.dropBoxStays);
    EXPECT_TRUE(loggedInOrder(f.lines));
    for (const std::string& line : f.absent) EXPECT_FALSE(logged(line)) << line;
    EXPECT_FALSE(logged("SecureQuarnCopy succeeded"));
    EXPECT_TRUE(sent(0x26).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFailures,
    testing::Values(
        CopyFailure{"CreateRefused", [](CopyFailures& t) { t.fault(codeFault(0xA2, 0x07, 0x01)); },
                    PIVR_DROPBOXFAILED, false, {"copyPayload failed", "create drop box failed"}, {}},
        CopyFailure{"MountFails", [](CopyFailures& t) { t.failMount(); }, PIVR_MOUNTFAILED, false,
                    {"copyPayload failed", "DetachPartition succeeded", "DeleteDropBox succeeded"}, {}},
        CopyFailure{"FillFailsAndTheCleanUpIsRefused",
                    [](CopyFailures& t) {
                        t.removeFile("fw.bin");
                        t.fault(codeFault(0xA2, 0x06, 0x01));
                        t.fault(codeFault(0xA2, 0x08, 0x01));
                    },
                    // The refused delete leaves its own code.
                    PIVR_DELETEDROPBOXFAILED, true, {"doCopy failed", "copyPayload failed"},
                    {"DetachPartition Failed", "DetachPartition succeeded", "DeleteDropBox Failed",
                     "DeleteDropBox succeeded"}},
        CopyFailure{"DetachRefused", [](CopyFailures& t) { t.fault(codeFault(0xA2, 0x06, 0x01)); },
                    PIVR_DETACHFAILED, true, {"DetachPartition failed", "copyPayload failed"},
                    {"Exiting copyPayloadtoDynamicPartition"}},
        CopyFailure{"InternalError", [](CopyFailures& t) { t.failSync(); }, PIVR_INTERNALERROR, true,
                    {"copyPayload failed", "PIVR internal error", "Exiting copyPayloadtoDynamicPartition"},
                    {}}),
    [](const testing::TestParamInfo<CopyFailure>& info) { return std::string(info.param.name); });

}  // namespace
