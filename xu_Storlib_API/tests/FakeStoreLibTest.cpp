// The stand-in storelib itself: its answers, its checks of the blocks it
// receives, its scripted failures and its scenario errors.

#include <dlfcn.h>

#include <functional>

#include "StoreLibTestSupport.h"
#include "StoreLibTypes.h"

using fakestorelib::Call;
using namespace storelibtest;

namespace {

class FakeStoreLibTest : public PackageTest {
protected:
    void TearDown() override {
        // The handle is null in a test that loads nothing. Only one handle is kept, so a test
        // should load at most one library.
        if (m_handle != nullptr) dlclose(m_handle);
        PackageTest::TearDown();
    }

    /// Loads one stand-in from the package and returns its entry.
    SL_ENTRY_FN load(const char* file, const char* symbol) {
        // The library has to be in the package directory before dlopen, which is given its path
        // there rather than a bare name to search for.
        installLibrary(file);
        // RTLD_NOW makes an unresolved symbol fail here, with a dlerror text, instead of at a
        // later call.
        m_handle = dlopen((m_dir / file).c_str(), RTLD_NOW);
        // An ASSERT macro cannot be used in a function that returns a value, so failure is
        // recorded here and null is returned; callers stop on it with ASSERT_NE.
        EXPECT_NE(m_handle, nullptr) << dlerror();
        return m_handle == nullptr ? nullptr : reinterpret_cast<SL_ENTRY_FN>(dlsym(m_handle, symbol));
    }

    static _SL_LIB_CMD_PARAM_T block(uint8_t type, uint8_t cmd, uint32_t ctrlId, void* data, uint32_t size) {
        _SL_LIB_CMD_PARAM_T b;
        // Zeroing covers the reserved bytes, the reference and cmdOption, which have no parameter
        // here. The library refuses blocks with stray bytes in the reserved fields or the
        // reference.
        std::memset(&b, 0, sizeof b);
        b.cmdType = type;
        b.cmd = cmd;
        b.ctrlId = ctrlId;
        b.pData = data;
        b.dataSize = size;
        return b;
    }

    /// Writes the scenario, loads the main library and initialises it.
    SL_ENTRY_FN startMain(const std::string& scenario) {
        writeScenario(scenario);
        SL_ENTRY_FN entry = load("libstorelib.so", "ProcessLibCommand");
        _SL_CTRL_LIST_T list;
        // Initialising is skipped when loading failed, so the caller's own null check ends the
        // test instead of a call through a null pointer.
        if (entry != nullptr) {
            EXPECT_EQ(init(entry, list), 0u);
        }
        return entry;
    }

    // Sends type 0, command 0 with cmdOption 1. The list is not cleared first, so whatever a test
    // expects in it, zero slots included, must have been written by the library.
    uint32_t init(SL_ENTRY_FN entry, _SL_CTRL_LIST_T& list) {
        _SL_LIB_CMD_PARAM_T b = block(0, 0, 0, &list, sizeof list);
        b.cmdOption = 1;
        return entry(&b);
    }

    // Builds an NVMe Identify Controller request: opcode 0x06 in byte 0 of the 64-byte submission
    // entry and the value 1 in CDW10, which starts at byte 40. The answer is a 16-byte completion
    // entry plus 4096 bytes of data.
    static void identifyRequest(SL_NVME_ENCAP_T& e, uint16_t deviceId) {
        std::memset(&e, 0, sizeof e);
        e.deviceId = deviceId;
        e.flags = 2;
        e.timeout = 10;
        e.sqeSize = 64;
        e.sqe[0] = 0x06;
        e.sqe[40] = 1;
        e.cqTag = 50;
        e.cqeSize = 16;
        e.dataLength = 4096;
    }

    void* m_handle = nullptr;
};

// Drive lines belong to the controller line above them, so both drives are on controller 3. The
// last line overrides the reported controller count without adding any controllers. Escaped quotes
// and \x00 sequences exercise the quoted-string parser.
const char* const kScenario =
    "# two libraries share the file\n"
    "controller 0x3 drives=2\n"
    "drive 0x0105 kind=nvme vendor=0x1c5c device=0x2a54 subvendor=0x1028 subdevice=0x2112 "
    "model=\"ACME \\\"A\\\" 1.6TB\" serial=\"SN 42\" fw=\"1.0\\x00\\x00\" nvme-status=0x4002\n"
    "drive 9 kind=sas vendor=1\n"
    "controller 4 lib=storelibir\n"
    "controllers count=70\n";

}  // namespace

TEST_F(FakeStoreLibTest, AnswersDiscoveryFromTheScenario) {
    writeScenario(kScenario);
    SL_ENTRY_FN entry = load("libstorelib.so", "ProcessLibCommand");
    ASSERT_NE(entry, nullptr);

    _SL_CTRL_LIST_T list;
    ASSERT_EQ(init(entry, list), 0u);
    EXPECT_EQ(list.count, 70);  // the scenario's count, over the limit
    EXPECT_EQ(list.ctrlIds[0], 3u);
    EXPECT_EQ(list.ctrlIds[1], 0u);  // controller 4 belongs to the IR library

    SL_PD_LIST_T drives;
    // The drive list must arrive zeroed, or the library refuses the block as malformed.
    std::memset(&drives, 0, sizeof drives);
    _SL_LIB_CMD_PARAM_T b = block(1, 4, 3, &drives, sizeof drives);
    ASSERT_EQ(entry(&b), 0u);
    EXPECT_EQ(drives.count, 2u);
    EXPECT_EQ(drives.entries[0].deviceId, 0x0105);
    EXPECT_EQ(drives.entries[1].deviceId, 9);

    _MR_PD_INFO info;
    std::memset(&info, 0, sizeof info);
    b = block(2, 0, 3, &info, sizeof info);
    // For drive commands the device id travels in the first two reference bytes, low byte first:
    // 0x0105 is stored as 05 01.
    slPut16(b.reference, 0x0105);
    ASSERT_EQ(entry(&b), 0u);
    EXPECT_EQ(info.driveKind, 0x50);
    EXPECT_EQ(info.vendorId, 0x1c5c);
    EXPECT_EQ(info.deviceId, 0x2a54);
    EXPECT_EQ(info.subVendorId, 0x1028);
    EXPECT_EQ(info.subDeviceId, 0x2112);

    SL_NVME_ENCAP_T encap;
    identifyRequest(encap, 0x0105);
    b = block(6, 4, 3, &encap, sizeof encap);
    ASSERT_EQ(entry(&b), 0u);
    // In the last two bytes of a completion entry the status sits above the phase bit, so the
    // scenario's 0x4002 appears as 0x8004. The library's own return code is still 0.
    EXPECT_EQ(slGet16(encap.cqe + 14), 0x4002 << 1);
    // Identify data holds the model at bytes 24 to 63, padded with spaces: 14 characters and 26
    // spaces fill the 40.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(encap.data + 24), 40),
              "ACME \"A\" 1.6TB" + std::string(26, ' '));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(encap.data + 4), 20), "SN 42" + std::string(15, ' '));
    // The explicit length of 8 keeps the two NUL bytes, at which a plain C string would end. Three
    // characters, two NULs and three padding spaces fill the firmware field.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(encap.data + 64), 8), std::string("1.0\0\0   ", 8));

    struct Refusal {
        const char* name;
        uint8_t type, cmd;
        uint32_t ctrl;
        uint16_t device;
        uint32_t rc;
    } refusals[] = {
        {"unknown controller", 1, 4, 8, 0, SL_ERR_INVALID_CTRL},
        {"unknown drive", 2, 0, 3, 77, fakestorelib::kInvalidDevice},
        {"identify to a SAS drive", 6, 4, 3, 9, fakestorelib::kInvalidDevice},
        {"command not offered", 1, 0x16, 3, 0, fakestorelib::kUnsupported},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> data(r.type == 6 ? sizeof(SL_NVME_ENCAP_T) : sizeof(SL_PD_LIST_T), 0);
        if (r.type == 6) identifyRequest(*reinterpret_cast<SL_NVME_ENCAP_T*>(data.data()), r.device);
        // A drive information block must declare 512 bytes, although the buffer behind it is as
        // large as a drive list. With any other size the call could be refused for its size before
        // the drive is looked up.
        uint32_t size = r.type == 2 ? 512 : static_cast<uint32_t>(data.size());
        b = block(r.type, r.cmd, r.ctrl, data.data(), size);
        // Only type 2 names its drive in the reference; the Identify request carries the device id
        // inside its own data.
        if (r.type == 2) slPut16(b.reference, r.device);
        EXPECT_EQ(entry(&b), r.rc);
    }
}

TEST_F(FakeStoreLibTest, RefusesBlocksTheProgramMustNotSend) {
    writeScenario(kScenario);
    SL_ENTRY_FN entry = load("libstorelib.so", "ProcessLibCommand");
    ASSERT_NE(entry, nullptr);

    SL_PD_LIST_T drives;
    std::memset(&drives, 0, sizeof drives);
    _SL_LIB_CMD_PARAM_T before = block(1, 4, 3, &drives, sizeof drives);
    // This block is valid in itself and is sent again unchanged after the exit command, so both
    // refusals can only come from the library's initialised state.
    EXPECT_EQ(entry(&before), fakestorelib::kNotInitialised);
    _SL_CTRL_LIST_T list;
    ASSERT_EQ(init(entry, list), 0u);

    struct Case {
        const char* name;
        // Changes one thing in an otherwise valid drive list request, so the logged reason can be
        // tied to a single check.
        std::function<void(_SL_LIB_CMD_PARAM_T&, std::vector<uint8_t>&)> spoil;
        const char* bad;
    } cases[] = {
        {"reserved byte 3", [](_SL_LIB_CMD_PARAM_T& b, std::vector<uint8_t>&) { b.reserved0 = 1; },
         "reserved bytes set"},
        {"reserved byte 24", [](_SL_LIB_CMD_PARAM_T& b, std::vector<uint8_t>&) { b.reserved1[0] = 1; },
         "reserved bytes set"},
        {"top bits of ctrlId", [](_SL_LIB_CMD_PARAM_T& b, std::vector<uint8_t>&) { b.ctrlId |= 0x10000000; },
         "ctrlId top bits set"},
        {"wrong size", [](_SL_LIB_CMD_PARAM_T& b, std::vector<uint8_t>&) { b.dataSize = 6000; },
         "dataSize 6000 != 6152"},
        {"reference set", [](_SL_LIB_CMD_PARAM_T& b, std::vector<uint8_t>&) { b.reference[7] = 1; },
         "reference set"},
        {"buffer not zeroed", [](_SL_LIB_CMD_PARAM_T&, std::vector<uint8_t>& d) { d[100] = 1; },
         "drive list not zeroed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(sizeof(SL_PD_LIST_T), 0);
        _SL_LIB_CMD_PARAM_T b = block(1, 4, 3, data.data(), static_cast<uint32_t>(data.size()));
        c.spoil(b, data);
        EXPECT_EQ(entry(&b), fakestorelib::kMalformed);
        // Refused calls are logged too, and the newest entry carries the reason as text. Comparing
        // the text shows that the intended check fired, since the return code is the same for all
        // these cases.
        EXPECT_EQ(calls().back().bad, c.bad);
    }

    SL_NVME_ENCAP_T encap;
    identifyRequest(encap, 0x0105);
    encap.sqe[44] = 1;  // namespace-independent Identify carries nothing in CDW11
    _SL_LIB_CMD_PARAM_T b = block(6, 4, 3, &encap, sizeof encap);
    EXPECT_EQ(entry(&b), fakestorelib::kMalformed);
    EXPECT_EQ(calls().back().bad, "submission entry");

    // Type 0, command 9 ends the session and carries no data; afterwards the library again answers
    // as not initialised.
    _SL_LIB_CMD_PARAM_T exitBlock = block(0, 9, 0, nullptr, 0);
    EXPECT_EQ(entry(&exitBlock), 0u);
    EXPECT_EQ(entry(&before), fakestorelib::kNotInitialised);
}

TEST_F(FakeStoreLibTest, ScriptedFailures) {
    writeScenario(std::string(kScenario) +
                  "fail type=2 cmd=0 dev=9 rc=0x800A\n"
                  "fail type=1 cmd=4 ctrl=3 nth=2 rc=77\n"
                  "fail type=0 cmd=0 lib=storelibir rc=5\n");
    SL_ENTRY_FN entry = load("libstorelib.so", "ProcessLibCommand");
    ASSERT_NE(entry, nullptr);
    _SL_CTRL_LIST_T list;
    ASSERT_EQ(init(entry, list), 0u);  // the failure is the IR library's

    // Three identical requests show that nth=2 hits the second matching call only: the results are
    // 0, 77 and 0.
    uint32_t results[3];
    for (uint32_t& rc : results) {
        SL_PD_LIST_T drives;
        std::memset(&drives, 0, sizeof drives);
        _SL_LIB_CMD_PARAM_T b = block(1, 4, 3, &drives, sizeof drives);
        rc = entry(&b);
    }
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1], 77u);
    EXPECT_EQ(results[2], 0u);

    // The failure rule names drive 9, so the same command to drive 0x0105 must still succeed.
    for (uint16_t device : {0x0105, 9}) {
        _MR_PD_INFO info;
        std::memset(&info, 0, sizeof info);
        _SL_LIB_CMD_PARAM_T b = block(2, 0, 3, &info, sizeof info);
        slPut16(b.reference, device);
        EXPECT_EQ(entry(&b), device == 9 ? 0x800Au : 0u);
    }
    std::vector<Call> log = calls();
    // The log holds the initialise call at index 0, the three drive lists at 1 to 3 and the two
    // drive queries at 4 and 5. Index 2 is therefore the scripted 77 and index 5 the query for
    // drive 9.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2].rc, 77u);
    EXPECT_EQ(log[2].ctrlId(), 3u);
    EXPECT_EQ(log[5].deviceId(), 9);
}

TEST_F(FakeStoreLibTest, BrokenScenarioFailsEveryCommand) {
    // The unknown field is on the second line, which is the line number the error must report.
    writeScenario("controller 1\ndrive 2 colour=blue\n");
    SL_ENTRY_FN entry = load("libstorelibir-2.so", "ProcessLibCommandIR2");
    ASSERT_NE(entry, nullptr);
    _SL_CTRL_LIST_T list;
    EXPECT_EQ(init(entry, list), fakestorelib::kScenarioBroken);
    // The raw lines are read here because the scenario error is a line of text in the same log,
    // ahead of the line that follows it.
    std::vector<std::string> lines = fakestorelib::readLines((m_dir / fakestorelib::kCallLogFile).string());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "storelibir-2 scenario-error line 2: unknown field colour");
}

TEST_F(FakeStoreLibTest, InstallScriptAndRpmStandIns) {
    fs::copy_file(fs::path(FAKE_STORELIB_DIR) / "rpm", m_dir / "rpm");
    struct Case {
        const char* scenario;
        // Whether the script should leave the rpm_rc file: yes when the scenario says nothing of
        // the package, no when it marks it as installed. The extra spaces in the second scenario
        // must not matter.
        bool marker;
    } cases[] = {{"controller 0\n", true}, {"  utils-rpm   installed\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        // A marker left by the first case would make the second one fail.
        fs::remove(m_dir / "rpm_rc");
        writeScenario(c.scenario);
        ASSERT_EQ(::system("./doRPM.sh"), 0);
        EXPECT_EQ(exists("rpm_rc"), c.marker);
    }
    ASSERT_EQ(::system("./rpm -e vandrel-storelib-sysfs.x86_64"), 0);
    // Each script run adds one line, hence two equal entries, and the direct rpm call is logged
    // with its arguments.
    EXPECT_EQ(fakestorelib::readLines((m_dir / "rpm-calls.log").string()),
              (std::vector<std::string>{"doRPM.sh", "doRPM.sh", "rpm -e vandrel-storelib-sysfs.x86_64"}));
}

namespace {

// The lines differ on purpose: drive 6 has an empty ld list, drive 7 reports a count that does not
// match its list, and drive 8 has no list at all, so its query fails. Progress can be given as
// names or as a raw number.
const char* const kUpdateScenario =
    "controller 3 patrol=running patrol-mode=1 props=0x0807060504030201\n"
    "ld 1 state=optimal reconstruct=1 progress=cc,bgi\n"
    "ld 2 state=degraded progress=0x08\n"
    "drive 0x0105 copyback=yes locked=yes lds=2,1\n"
    "drive 6 lds=none\n"
    "drive 7 lds=1 ld-count=300\n"
    "drive 8\n"
    "controller 4\n";

/// Sends one block with a fresh zeroed buffer of `size` bytes; the buffer comes back in `data`.
uint32_t send(SL_ENTRY_FN entry, uint8_t type, uint8_t cmd, uint32_t ctrl, std::vector<uint8_t> reference,
              std::vector<uint8_t>& data, uint32_t size) {
    data.assign(size, 0);
    _SL_LIB_CMD_PARAM_T b;
    std::memset(&b, 0, sizeof b);
    b.cmdType = type;
    b.cmd = cmd;
    b.ctrlId = ctrl;
    // The reference field has eight bytes; shorter input leaves the rest zero and longer input is
    // cut off.
    for (size_t i = 0; i < reference.size() && i < 8; ++i) b.reference[i] = reference[i];
    b.dataSize = size;
    // Commands without data must pass a null pointer, not the address of an empty vector's
    // storage.
    b.pData = size == 0 ? nullptr : data.data();
    return entry(&b);
}

/// A WRITE BUFFER passthrough block: download (mode 0x0E) of `piece` at `offset`, or activate (0x0F).
std::vector<uint8_t> writeBufferBlock(uint16_t device, uint8_t mode, uint32_t offset, const std::vector<uint8_t>& piece) {
    // The 64-byte header comes first and the piece follows directly, so the block size is always
    // 64 plus the piece length.
    std::vector<uint8_t> raw(SL_SCSI_HEADER_SIZE + piece.size(), 0);
    slPut16(&raw[0], device);
    raw[2] = 1;
    raw[4] = piece.empty() ? SL_DIR_NONE : SL_DIR_TO_DRIVE;
    raw[8] = 30;
    raw[11] = 10;
    const uint32_t length = static_cast<uint32_t>(piece.size());
    // Offset and length are 24-bit big-endian fields in the CDB: 4096 becomes 00 10 00. The
    // header's own length at byte 60 is little-endian, and the library checks that the two agree.
    const uint8_t cdb[10] = {0x3B, mode, 0, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                             static_cast<uint8_t>(offset), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0};
    std::memcpy(&raw[12], cdb, sizeof cdb);
    slPut32(&raw[60], length);
    std::copy(piece.begin(), piece.end(), raw.begin() + SL_SCSI_HEADER_SIZE);
    return raw;
}

// The drive is named twice, in the block's reference and in the first two bytes of raw. The vector
// is passed by reference because the library writes the SCSI status and sense back into it.
uint32_t sendPassThrough(SL_ENTRY_FN entry, uint32_t ctrl, uint16_t device, std::vector<uint8_t>& raw) {
    _SL_LIB_CMD_PARAM_T b;
    std::memset(&b, 0, sizeof b);
    b.cmdType = 6;
    b.ctrlId = ctrl;
    slPut16(b.reference, device);
    b.dataSize = static_cast<uint32_t>(raw.size());
    b.pData = raw.data();
    return entry(&b);
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The bytes step by 7 modulo 256 and repeat only after 256 bytes, so most misplaced or shifted
    // data shows up in a comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

}  // namespace

TEST_F(FakeStoreLibTest, AnswersBackgroundOperationQueries) {
    SL_ENTRY_FN entry = startMain(kUpdateScenario);
    ASSERT_NE(entry, nullptr);
    std::vector<uint8_t> d;

    ASSERT_EQ(send(entry, 2, 7, 3, {0x05, 0x01}, d, 32), 0u);
    EXPECT_EQ(d[0], 0x08);  // copyback
    ASSERT_EQ(send(entry, 2, 7, 3, {6}, d, 32), 0u);
    EXPECT_EQ(d[0], 0);
    ASSERT_EQ(send(entry, 2, 0, 3, {0x05, 0x01}, d, 512), 0u);
    EXPECT_EQ(d[368], 0x08);  // security-locked

    ASSERT_EQ(send(entry, 2, 0x10, 3, {0x05, 0x01}, d, 260), 0u);
    // The reply is a 32-bit count followed by one-byte ids from byte 4, in the order the scenario
    // lists them: 2, then 1.
    EXPECT_EQ(slGet32(&d[0]), 2u);
    EXPECT_EQ(d[4], 2);
    EXPECT_EQ(d[5], 1);
    ASSERT_EQ(send(entry, 2, 0x10, 3, {6}, d, 260), 0u);
    EXPECT_EQ(slGet32(&d[0]), 0u);
    // The count is passed on as scripted even though 260 bytes leave room for only 256 ids, so
    // callers have to bound it themselves.
    ASSERT_EQ(send(entry, 2, 0x10, 3, {7}, d, 260), 0u);
    EXPECT_EQ(slGet32(&d[0]), 300u);  // the scenario's garbage count
    EXPECT_EQ(send(entry, 2, 0x10, 3, {8}, d, 260), 0x8019u);

    // Entries start at byte 8 and are 16 bytes apart, so the ids of ld 1 and ld 2 are at bytes 8
    // and 24.
    ASSERT_EQ(send(entry, 1, 0x0D, 3, {}, d, 4104), 0u);
    EXPECT_EQ(slGet32(&d[0]), 2u);
    EXPECT_EQ(d[8], 1);
    EXPECT_EQ(d[12], 0);
    EXPECT_EQ(d[24], 2);
    EXPECT_EQ(d[28], 2);
    // Logical drive commands carry the target id in the third reference byte, unlike drive
    // commands, which use the first two.
    ASSERT_EQ(send(entry, 3, 0, 3, {0, 0, 1}, d, 384), 0u);
    EXPECT_EQ(d[302], 1);
    ASSERT_EQ(send(entry, 3, 8, 3, {0, 0, 1}, d, 36), 0u);
    // The names cc and bgi combine to the two low bits, 0x03, while ld 2 returns its numeric 0x08
    // as written.
    EXPECT_EQ(d[0], 0x03);
    ASSERT_EQ(send(entry, 3, 8, 3, {0, 0, 2}, d, 36), 0u);
    EXPECT_EQ(d[0], 0x08);
    EXPECT_EQ(send(entry, 3, 0, 3, {0, 0, 9}, d, 384), fakestorelib::kInvalidDevice);

    // Each command type accepts only its own part of the reference: the ld query is refused for
    // byte 0, the drive query below for byte 2.
    EXPECT_EQ(send(entry, 3, 0, 3, {1, 0, 1}, d, 384), fakestorelib::kMalformed);
    EXPECT_EQ(calls().back().bad, "reference beyond the target id");
    EXPECT_EQ(send(entry, 2, 7, 3, {6, 0, 1}, d, 32), fakestorelib::kMalformed);
    EXPECT_EQ(calls().back().bad, "reference beyond the device id");
}

TEST_F(FakeStoreLibTest, PatrolReadCommandsChangeTheControllerState) {
    SL_ENTRY_FN entry = startMain(kUpdateScenario);
    ASSERT_NE(entry, nullptr);
    std::vector<uint8_t> d;

    // Lists the controllers as a 16-bit count and 32-bit ids from byte 4. It addresses the
    // library, not a controller, so the same command with controller id 3 is refused.
    ASSERT_EQ(send(entry, 0, 3, 0, {}, d, 260), 0u);
    EXPECT_EQ(slGet16(&d[0]), 2);
    EXPECT_EQ(slGet32(&d[4]), 3u);
    EXPECT_EQ(slGet32(&d[8]), 4u);
    EXPECT_EQ(send(entry, 0, 3, 3, {}, d, 260), fakestorelib::kMalformed);

    ASSERT_EQ(send(entry, 1, 0x0E, 3, {}, d, 16), 0u);
    EXPECT_EQ(d[4], 2);  // running
    // Command 0x12 stops patrol read and 0x11, used at the end, starts it; neither carries data.
    // Reading the status before and after shows that the state changed.
    ASSERT_EQ(send(entry, 1, 0x12, 3, {}, d, 0), 0u);
    ASSERT_EQ(send(entry, 1, 0x0E, 3, {}, d, 16), 0u);
    EXPECT_EQ(d[4], 0);

    std::vector<uint8_t> ctrlProps, props;
    // The first eight bytes of the controller properties must be sent back as the reference when
    // patrol-read properties are set. The scenario's number is stored low byte first, giving 1 to
    // 8.
    ASSERT_EQ(send(entry, 1, 1, 3, {}, ctrlProps, 64), 0u);
    EXPECT_EQ(std::vector<uint8_t>(ctrlProps.begin(), ctrlProps.begin() + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(send(entry, 1, 0x0F, 3, {}, props, 208), 0u);
    EXPECT_EQ(props[0], 1);

    // Takes data by value, so the block points at a copy that lives until the call returns. The
    // reference must not exceed eight bytes, as it is copied without a limit.
    auto setProps = [&](std::vector<uint8_t> reference, std::vector<uint8_t> data) {
        _SL_LIB_CMD_PARAM_T b;
        std::memset(&b, 0, sizeof b);
        b.cmdType = 1;
        b.cmd = 0x10;
        b.ctrlId = 3;
        std::copy(reference.begin(), reference.end(), b.reference);
        b.dataSize = 208;
        b.pData = data.data();
        return entry(&b);
    };
    std::vector<uint8_t> disabled = props;
    disabled[0] = 2;
    std::vector<uint8_t> spoiled = disabled;
    // The XOR changes byte 100 whatever its value, so the block differs from the stored properties
    // in more than the mode byte.
    spoiled[100] ^= 1;
    EXPECT_EQ(setProps({1, 2, 3, 4, 5, 6, 7, 0}, disabled), fakestorelib::kMalformed);
    EXPECT_EQ(calls().back().bad, "reference is not the controller properties");
    EXPECT_EQ(setProps({1, 2, 3, 4, 5, 6, 7, 8}, spoiled), fakestorelib::kMalformed);
    EXPECT_EQ(calls().back().bad, "patrol-read properties changed beyond the mode");
    ASSERT_EQ(setProps({1, 2, 3, 4, 5, 6, 7, 8}, disabled), 0u);

    fakestorelib::LibraryState state = fakestorelib::readState((m_dir / "storelib-state.txt").string());
    EXPECT_EQ(state.controllers[3]["patrol"], "stopped");
    EXPECT_EQ(state.controllers[3]["patrol-mode"], "2");
    EXPECT_EQ(state.controllers[4]["patrol"], "stopped");  // the defaults
    EXPECT_EQ(state.controllers[4]["patrol-mode"], "2");

    ASSERT_EQ(send(entry, 1, 0x11, 3, {}, d, 0), 0u);
    state = fakestorelib::readState((m_dir / "storelib-state.txt").string());
    EXPECT_EQ(state.controllers[3]["patrol"], "running");
}

TEST_F(FakeStoreLibTest, WriteBufferReassemblesAndActivatesTheImage) {
    SL_ENTRY_FN entry = startMain(kUpdateScenario);
    ASSERT_NE(entry, nullptr);

    // One byte more than the 4096-byte piece limit forces a second piece of a single byte.
    const std::vector<uint8_t> image = pattern(4097, 3);
    std::vector<uint8_t> first(image.begin(), image.begin() + 4096), rest(image.begin() + 4096, image.end());
    std::vector<uint8_t> raw = writeBufferBlock(6, 0x0E, 0, first);
    ASSERT_EQ(sendPassThrough(entry, 3, 6, raw), 0u);
    raw = writeBufferBlock(6, 0x0E, 4096, rest);
    ASSERT_EQ(sendPassThrough(entry, 3, 6, raw), 0u);
    fakestorelib::LibraryState state = fakestorelib::readState((m_dir / "storelib-state.txt").string());
    // Downloading alone must not activate the image; only the separate mode 0x0F block below does.
    EXPECT_EQ(state.drives["3/6"]["activated"], "no");
    raw = writeBufferBlock(6, 0x0F, 0, {});
    ASSERT_EQ(sendPassThrough(entry, 3, 6, raw), 0u);

    state = fakestorelib::readState((m_dir / "storelib-state.txt").string());
    EXPECT_EQ(state.drives["3/6"]["image-bytes"], "4097");
    EXPECT_EQ(state.drives["3/6"]["pieces"], "2");
    EXPECT_EQ(state.drives["3/6"]["activated"], "yes");
    EXPECT_EQ(state.drives["3/8"]["image-bytes"], "0");
    EXPECT_EQ(state.drives["3/8"]["activated"], "no");
    // The stored image is compared byte by byte with the source, which also catches pieces joined
    // in the wrong order.
    std::ifstream in((m_dir / fakestorelib::imageFileName("storelib", 3, 6)).string(), std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), image);

    struct Refusal {
        const char* name;
        std::function<std::vector<uint8_t>()> build;
        // Bytes added behind the finished block, which make the block size disagree with the
        // length in its header.
        uint32_t dataSizeExtra;
        const char* bad;
    } refusals[] = {
        {"offset gap", [&] { return writeBufferBlock(7, 0x0E, 8192, first); }, 0, "offset 8192 != 0"},
        {"piece over 4096", [&] { return writeBufferBlock(7, 0x0E, 0, pattern(4097, 1)); }, 0, "piece length 4097"},
        {"wrong mode", [&] { return writeBufferBlock(7, 0x05, 0, first); }, 0, "WRITE BUFFER mode"},
        {"size beyond the data", [&] { return writeBufferBlock(7, 0x0E, 0, first); }, 1,
         "data length is not the size less 64"},
        {"CDB length differs", [&] {
             std::vector<uint8_t> r = writeBufferBlock(7, 0x0E, 0, first);
             // The CDB starts at byte 12, so byte 20 is the low byte of its length: 4096 turns
             // into 4111 while the header still says 4096.
             r[20] = 0x0F;
             return r;
         }, 0, "CDB length is not the data length"},
        {"time-out", [&] {
             std::vector<uint8_t> r = writeBufferBlock(7, 0x0E, 0, first);
             r[8] = 31;
             return r;
         }, 0, "time-out"},
        {"activate with data", [&] {
             std::vector<uint8_t> r = writeBufferBlock(7, 0x0F, 0, {});
             r[4] = 1;
             return r;
         }, 0, "activate carries data"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> block = r.build();
        block.resize(block.size() + r.dataSizeExtra, 0);
        EXPECT_EQ(sendPassThrough(entry, 3, 7, block), fakestorelib::kMalformed);
        EXPECT_EQ(calls().back().bad, r.bad);
    }

    // Offset 0 is still accepted, so none of the refused blocks for drive 7 counted as a piece.
    // This piece is one byte long, and a short piece ends the image: the next one is refused
    // although its offset of 1 is right.
    raw = writeBufferBlock(7, 0x0E, 0, rest);
    ASSERT_EQ(sendPassThrough(entry, 3, 7, raw), 0u);
    raw = writeBufferBlock(7, 0x0E, 1, rest);
    EXPECT_EQ(sendPassThrough(entry, 3, 7, raw), fakestorelib::kMalformed);
    EXPECT_EQ(calls().back().bad, "piece after a short piece");
    raw = writeBufferBlock(99, 0x0E, 0, rest);
    EXPECT_EQ(sendPassThrough(entry, 3, 99, raw), fakestorelib::kInvalidDevice);
}

TEST_F(FakeStoreLibTest, ScriptedFailuresOfUpdateCommands) {
    SL_ENTRY_FN entry = startMain(std::string(kUpdateScenario) +
                                  "fail type=6 cmd=0 dev=6 nth=2 scsi=2\n"
                                  "fail type=3 cmd=8 ld=2 rc=0x8015\n");
    ASSERT_NE(entry, nullptr);

    std::vector<uint8_t> raw = writeBufferBlock(6, 0x0E, 0, pattern(4096, 0));
    ASSERT_EQ(sendPassThrough(entry, 3, 6, raw), 0u);
    EXPECT_EQ(raw[10], 0);
    raw = writeBufferBlock(6, 0x0E, 4096, pattern(10, 0));
    // The scripted scsi=2 leaves the return code at 0, so callers must look at the status in byte
    // 10 as well.
    EXPECT_EQ(sendPassThrough(entry, 3, 6, raw), 0u);  // CHECK CONDITION with a good library code
    EXPECT_EQ(raw[10], 2);
    // Sense data starts at byte 28, after the 16 CDB bytes: 0x70 marks fixed format and the key in
    // its third byte, 5, is ILLEGAL REQUEST.
    EXPECT_EQ(raw[28], 0x70);
    EXPECT_EQ(raw[30], 0x05);
    raw = writeBufferBlock(6, 0x0F, 0, {});
    ASSERT_EQ(sendPassThrough(entry, 3, 6, raw), 0u);
    fakestorelib::LibraryState state = fakestorelib::readState((m_dir / "storelib-state.txt").string());
    EXPECT_EQ(state.drives["3/6"]["image-bytes"], "4096");  // the refused piece is not stored

    std::vector<uint8_t> d;
    EXPECT_EQ(send(entry, 3, 8, 3, {0, 0, 2}, d, 36), 0x8015u);
    EXPECT_EQ(send(entry, 3, 8, 3, {0, 0, 1}, d, 36), 0u);
}
