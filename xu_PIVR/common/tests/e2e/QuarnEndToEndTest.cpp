// The flash-store object's start-up and shut-down in the simulated server:
// the real OpenIPMI ioctls to the simulated controller's flash store, the
// udev rules in the run's private rule directories, the debug log.
#include "QuarnLogText.h"
#include "SimServerRun.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The probe prints the high half of the generation byte: 0x30 comes out as generation=3 here, and
// 0x61 as generation=6 in the GenKet test.
const char* const kGenPyxStore = "store type=0x00 access=0x00 generation=0x30\n";

// The pieces are simply concatenated, so storeLine and extra must end each of their lines with a
// newline. A storeLine passed in replaces the default as a whole: a test that names only the
// access or the generation leaves the other store settings to the simulator.
simserver::RunResult runProbe(const std::string& extra, const std::string& storeLine = kGenPyxStore) {
    simserver::RunOptions options;
    options.binary = QUARN_PROBE;
    return simserver::runScenarioText("bmc ipmi0\n" + storeLine + simserver::flashStoreHostLines() + extra, {},
                                      options);
}

// One n serves as request number and message id, which holds while a single client sends
// everything in sequence from 1. The data begins after netfn and cmd: what the debug log shows as
// 0x30 0xa2 0x12 0x02 is cmd=0xa2 data=12,02 here.
std::string request(int n, const char* cmd, const char* data, const char* result = "cc=0x0") {
    return "ipmi #" + std::to_string(n) + " client=1 msgid=" + std::to_string(n) + " netfn=0x30 cmd=" + cmd +
           " data=" + data + " -> " + result + "\n";
}

// The end state is compared as exact text, so these strings fix how often and in what order the
// tools run; one more lsmod or reload fails the test.
const char* const kModuleChecks = "tool lsmod\ntool lsmod\ntool lsmod\n";
const char* const kReload = "tool udevadm control --reload-rules\n";

TEST(QuarnEndToEnd, StartUpAndShutDown) {
    simserver::RunResult r = runProbe("");
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "ready: initDone=1 osType=0 quarnType=1 generation=3 maxDropBox=0x12400000 handle=0x1234\n"
              "rules: 00-secupd-zorv.rules 98-secupdusb.rules\n"
              "destroyed\n"
              "rules after: none\n");
    EXPECT_EQ(r.endState, std::string("violations=0\n") +
                              request(1, "0xad", "00,00") + request(2, "0xbd", "") + request(3, "0xad", "00,00") +
                              request(4, "0xae", "00,00") + request(5, "0xa2", "12,02,b0,04,00,00") +
                              request(6, "0xa2", "03,34,12,00,00") + request(7, "0xa2", "04,34,12,00,00,00,00") +
                              request(8, "0xa2", "04,34,12,00,02,00,00") +
                              request(9, "0xa2", "06,34,12,00,ff,00,00,00,ff,00,00") +
                              request(10, "0xa2", "03,34,12,00,00") + request(11, "0xa2", "01,34,12,00,00") +
                              "ipmi requests=11\n"
                              "store type=0x00 access=0x00 generation=0x30 handle=0x1234\n"
                              "store session=closed timeout=1200\n"
                              "store static slot=0 name=QRN001 attached=no\n"
                              "store static slot=2 name=QRN022 attached=no\n"
                              "store begin sub=0x12 timeout=1200 handle=0x1234\n"
                              "store detach static=0x00ff dynamic=0x00ff\n"
                              "store end handle=0x1234\n"
                              "store violations=0\n"
                              "udev /etc/udev/rules.d/ empty\n"
                              "udev /lib/udev/rules.d/ empty\n"
                              "udev /run/udev/rules.d/ empty\n" +
                              // The start-up's detach of everything finds no mount
                              // directory of QRN001's: nothing to unmount there.
                              kModuleChecks + kReload + kReload + kReload + kReload);
    EXPECT_EQ(r.file("pkg/PIVR_DBG.log"), "");
}

}  // namespace

namespace {

// The caller's prefix opens the bracket and this closes it: "X[" with 0x30, 0xad gives "X[ 0x30
// 0xad]". Taking ints lets the callers mix hex bytes and character literals, so 'Q' prints as
// 0x51.
std::string dump(const char* prefix, const std::vector<int>& bytes) {
    char hex[8];
    std::string text = prefix;
    for (int b : bytes) {
        std::snprintf(hex, sizeof hex, " 0x%02x", b);
        text += hex;
    }
    return text + "]";
}

// The transport's lines of one successful flash-store or store request.
std::vector<std::string> exchanged(const std::string& name, const std::vector<int>& request,
                                   const std::vector<int>& reply) {
    // The "" entries are blank lines in the log, which logMessages keeps. Leaving one out would
    // shift everything after it in the comparison.
    std::vector<std::string> lines{"IPMIRequest: " + dump((name + " IPMIRequest[").c_str(), request), "",
                                   "IPMIRequest: " + dump(" IPMIResponse[", reply), "",
                                   "IPMIRequest: VARNIK returned SUCCESS", ""};
    // The command is the second byte, after netfn, so a request needs at least two. The handle
    // line follows 0xa2 exchanges only, even the one that ends the session; 4660 is 0x1234 in
    // decimal.
    if (request[1] == 0xA2) lines.push_back("IPMIRequest: New Quarn Handle = 4660");
    return lines;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

TEST(QuarnEndToEnd, DebugLogAndALeftoverDropBox) {
    simserver::RunResult r = runProbe("store-slot dynamic 1 name=SECUPD blocks=640\nfile lorpdebuglog text=\"\"\n");
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.out,
              "ready: initDone=1 osType=0 quarnType=1 generation=3 maxDropBox=0x12400000 handle=0x1234\n"
              "rules: 00-secupd-zorv.rules 98-secupdusb.rules\n"
              "destroyed\n"
              "rules after: none\n");
    EXPECT_NE(r.endState.find("store delete dynamic=0x0002\nstore end handle=0x1234\nstore violations=0\n"),
              std::string::npos)
        << r.endState;

    std::vector<std::string> expected{"SecureQuarn: Debug message logging started.",
                                      "udevhal: Inside secureQuarn::IsHalDaemonRunning",
                                      "signalHandler: Inside CSignalHandler::setupSignalHandlers()",
                                      "TRQIPMIUtil: Intialization of TRQ IPMI Library successful"};
    append(expected, exchanged(" ", {0x30, 0xad, 0x00, 0x00}, {0x31, 0xad, 0x00, 0x00, 0x00, 0x00}));
    const std::vector<std::string> reload{"udevhal: secureQuarn::RestartUdevRules()",
                                          "udevhal: /sbin/udevadm control --reload-rules > /dev/null 2>&1",
                                          "udevhal: RestartUdevRules restarted "};
    append(expected, {"udevhal: cp -fH 98-secupdusb.rules /etc/udev/rules.d/ > /dev/null 2>&1",
                      "udevhal: chmod 755 /etc/udev/rules.d//98-secupdusb.rules  > /dev/null 2>&1",
                      "udevhal: cp -fH 00-secupd-zorv.rules /etc/udev/rules.d/ > /dev/null 2>&1",
                      "udevhal: chmod 755 /etc/udev/rules.d//00-secupd-zorv.rules  > /dev/null 2>&1"});
    append(expected, reload);
    append(expected, reload);
    append(expected, {"udevhal: Udev rule successfully Installed", "getLinuxOSVer: getLinuxOSVer OS Version previously set",
                      "SecureQuarn: Entering GetSystemGeneration", "SecureQuarn: Get System Generation Succesfull",
                      "SecureQuarn: It is a GenPyx system"});
    append(expected, exchanged(" ", {0x30, 0xad, 0x00, 0x00}, {0x31, 0xad, 0x00, 0x00, 0x00, 0x00}));
    append(expected, exchanged(" ", {0x30, 0xae, 0x00, 0x00}, {0x31, 0xae, 0x00, 0x00, 0x00, 0x00}));
    append(expected, exchanged("BeginQUARNSessionExtended", {0x30, 0xa2, 0x12, 0x02, 0xb0, 0x04, 0x00, 0x00},
                               {0x31, 0xa2, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00}));
    append(expected, {"BeginQuarnSession: Session started successfully using BeginQUARNSessionExtended command",
                      "SecureQuarn: Quarn Session Handle(34, 12)"});
    const std::vector<int> indexReply{0x31, 0xa2, 0x00, 0x34, 0x12, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    append(expected, exchanged("Getpartitionindexinfo", {0x30, 0xa2, 0x03, 0x34, 0x12, 0x00, 0x00}, indexReply));
    append(expected, exchanged("GetPartitionInfo", {0x30, 0xa2, 0x04, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00},
                               {0x31, 0xa2, 0x00, 0x34, 0x12, 0x00, 0x00, 'Q', 'R', 'N', '0', '0', '1', 0x00}));
    append(expected, {"AttachQuarnPartition: PIVR info : PartName = [QRN001]"});
    append(expected, exchanged("GetPartitionInfo", {0x30, 0xa2, 0x04, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00},
                               {0x31, 0xa2, 0x00, 0x34, 0x12, 0x00, 0x00, 'Q', 'R', 'N', '0', '2', '2', 0x00}));
    append(expected, {"AttachQuarnPartition: PIVR info : PartName = [QRN022]",
                      "unmountStatPartition: -- umountStatPartition Entry",
                      "getLinuxOSVer: getLinuxOSVer OS Version previously set",
                      "unmountDynPartition: -- umountDynPartition Entry",
                      "getLinuxOSVer: getLinuxOSVer OS Version previously set"});
    append(expected, exchanged("DetachPartitions",
                               {0x30, 0xa2, 0x06, 0x34, 0x12, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00},
                               {0x31, 0xa2, 0x00, 0x34, 0x12, 0x00, 0x00}));
    append(expected, {"DetachPartition: DetachPartitions IPMI Request succeeded",
                      "DetachPartition: DetachPartition succeeded", "DetachPartition: done"});
    append(expected, exchanged("Getpartitionindexinfo", {0x30, 0xa2, 0x03, 0x34, 0x12, 0x00, 0x00}, indexReply));
    append(expected, {"SecureQuarn: secureQuarnInit some dynamic partitions exist."});
    append(expected, exchanged("GetPartitionInfo", {0x30, 0xa2, 0x04, 0x34, 0x12, 0x80, 0x01, 0x00, 0x00},
                               {0x31, 0xa2, 0x00, 0x34, 0x12, 0x00, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x00}));
    append(expected, {"GetQuarnInfo: deleteDynPartWithName partition name = SECUPD",
                      "DeleteDropBox: DeleteDropBox 0 != iBitMap "});
    append(expected, exchanged("DeleteDynamicPartition",
                               {0x30, 0xa2, 0x08, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00},
                               {0x31, 0xa2, 0x00, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    append(expected, {"DeleteDropBox: DeleteDynamicPartition succeeded", "DeleteDropBox: DeleteDropBox succeeded",
                      "GetQuarnInfo: deleteDynPartWithName DeleteDropBox successful",
                      "UpdRollbackWrapper: Secure Quarn initialized successfully"});
    append(expected, exchanged("EndQUARNSession", {0x30, 0xa2, 0x01, 0x34, 0x12, 0x00, 0x00},
                               {0x31, 0xa2, 0x00, 0x34, 0x12}));
    append(expected, {"EndQuarnSession: EndQuarnSession succeeded"});
    append(expected, reload);
    append(expected, reload);
    append(expected, {"udevhal: Udev  successfully Uninstalled", "SecureQuarn: Udev and Hal udevhalUninstall "});
    EXPECT_EQ(logMessages(r.file("pkg/PIVR_DBG.log")), expected);
}

// Generation 6 gets a smaller drop box limit, 0x1d00000 or 29 MiB, and the handle stays 0. The
// udev rules are still installed and removed as on a GenPyx system.
TEST(QuarnEndToEnd, GenKetServerOpensNoSession) {
    simserver::RunResult r = runProbe("", "store generation=0x61\n");
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.out,
              "ready: initDone=1 osType=0 quarnType=1 generation=6 maxDropBox=0x1d00000 handle=0x0000\n"
              "rules: 00-secupd-zorv.rules 98-secupdusb.rules\n"
              "destroyed\n"
              "rules after: none\n");
    // Every ipmi line is compared, so the run must stop after the two identifying requests; a 0xa2
    // request would appear as a third line.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "ipmi #"),
              (std::vector<std::string>{"ipmi #1 client=1 msgid=1 netfn=0x30 cmd=0xad data=00,00 -> cc=0x0",
                                        "ipmi #2 client=1 msgid=2 netfn=0x30 cmd=0xbd data= -> cc=0x0"}));
}

// The exception leaves the constructor, so the probe has no object to delete and prints neither
// "ready" nor "destroyed". The rule directory must be empty all the same.
TEST(QuarnEndToEnd, DisabledStoreThrowsItsCode) {
    simserver::RunResult r = runProbe("", "store access=0x01\n");
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.out, "thrown: 55\nrules after: none\n");
    // The timeout of 0 shows that no session was begun; after a finished session the line reads
    // timeout=1200, as in the plain run.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "store session="),
              std::vector<std::string>{"store session=closed timeout=0"});
}

// Two separate failures in one start-up: the extended session request, sub 0x12, is refused, and
// the first index query, sub 0x03, is answered with code 0x03. Start-up must get past both.
TEST(QuarnEndToEnd, RefusedExtendedSessionFallsBackToThePlainOne) {
    simserver::RunResult r = runProbe("store-sessions refuse=1 cc=0x01\n"
                                      "store-fault cmd=0xa2 sub=0x03 call=1 cc=0x03\n");
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.out.substr(0, 20), "ready: initDone=1 os");
    const std::vector<std::string> store = simserver::linesStartingWith(r.endState, "store ");
    // The first four store lines describe the settings, the session and the two static slots; the
    // events start at the fifth. The plain session, sub 0x00, asks for the same 1200 and gets the
    // same handle.
    EXPECT_EQ(std::vector<std::string>(store.begin() + 4, store.end()),
              (std::vector<std::string>{"store refuse session sub=0x12 cc=0x01",
                                        "store begin sub=0x00 timeout=1200 handle=0x1234",
                                        "store fault cmd=0xa2 sub=0x03 call=1 cc=0x03",
                                        "store detach static=0x00ff dynamic=0x00ff", "store end handle=0x1234",
                                        "store violations=0"}));
    // The index query was sent again after the time-out, two seconds later.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "ipmi #6 ")[0],
              "ipmi #6 client=1 msgid=6 netfn=0x30 cmd=0xa2 data=00,00,b0,04,00,00 -> cc=0x0");
}

}  // namespace
