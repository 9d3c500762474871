// The real program stopped during its rollback step, in the simulated
// server: the update document is out before the step starts, SIGTERM and
// SIGHUP end the step with its clean-up and then the process as the signal
// does, SIGKILL leaves at least the document. And the host's own udev rule
// files under the package's names stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ExpectedDocuments.h"
#include "SimServerRun.h"

using simserver::RunResult;
using simserver::leftBehind;
using simserver::linesStartingWith;

namespace {

const std::string kFlashedServer = simserver::examplePackageLine() + "file payload/fw.bin bytes=10240\n" +
                                   "drive nvme0\n"
                                   "  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01\n"
                                   "  model \"Root\"\n"
                                   "end\n";

const std::string kDocument = expected::update(expected::updateEntry(
    {"1d79:a54:1f3a:2b01", "Sim NVMe U.2 Drive 1.6TB", "", "", "Root"}, true, "Firmware update is successful."));

// GenRom controllers: one that answers the single-command probe, one that
// takes the older copy method.
const char* const kNewerController = "store generation=0x20\n";
const char* const kOlderController = "store generation=0x20\nstore-stage off\n";

struct StopCase {
    const char* name;
    const char* controller;
    const char* signal;    // as the scenario line names it
    const char* exitCode;  // as the shell reports a process the signal ended
    bool toFile;           // -o out.xml instead of standard output
};

std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << c.name; }

RunResult runStopped(const StopCase& c) {
    std::vector<std::string> args = {"-u", "-d"};
    if (c.toFile) args.insert(args.end(), {"-o", "out.xml"});
    return simserver::runScenarioText(kFlashedServer + "bmc ipmi0\n" + c.controller +
                                          simserver::stagingHostLines() + "usb-mount-signal SECUPD signal=" +
                                          c.signal + "\n",
                                      args);
}

std::string documentOf(const RunResult& r, const StopCase& c) { return c.toFile ? r.file("pkg/out.xml") : r.out; }

// --- SIGTERM and SIGHUP: the step ends with its clean-up ----------------------

class StoppedStep : public testing::TestWithParam<StopCase> {};

TEST_P(StoppedStep, LeavesTheDocumentAndNothingBehind) {
    const StopCase& c = GetParam();
    RunResult r = runStopped(c);
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(documentOf(r, c), kDocument);
    if (c.toFile) {
        EXPECT_EQ(r.out, "");
    }
    // The drop box was mounted when the signal came, and the step stopped there.
    EXPECT_EQ(linesStartingWith(r.endState, "usb mounted SECUPD.img on /tmp/SECUPD rw").size(), 1u) << r.endState;
    const std::string log = r.file("pkg/PIVR_DBG.log");
    const std::string number = std::string(c.signal) == "TERM" ? "15" : "1";
    EXPECT_NE(log.find("Stop signal " + number + " received: ending the rollback step with its clean-up\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Leaving doRollbackAndUpdate"), std::string::npos);
    // Nothing was handed over; the drop box was detached, deleted, the
    // session ended.
    EXPECT_EQ(linesStartingWith(r.endState, "store staged"), std::vector<std::string>{});
    EXPECT_EQ(linesStartingWith(r.endState, "store file "), std::vector<std::string>{});
    const std::vector<std::string> store = linesStartingWith(r.endState, "store ");
    EXPECT_NE(std::find(store.begin(), store.end(), "store delete dynamic=0x0001"), store.end()) << r.endState;
    EXPECT_NE(std::find(store.begin(), store.end(), "store end handle=0x1234"), store.end()) << r.endState;
    EXPECT_EQ(linesStartingWith(r.endState, "store session="), std::vector<std::string>{"store session=closed timeout=1200"});
    EXPECT_EQ(linesStartingWith(r.endState, "store violations="), std::vector<std::string>{"store violations=0"});
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
    // The run driver's log ends where the step was stopped.
    EXPECT_EQ(r.file("pkg/debug_update.log").find("Populating the rollback partition"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StoppedStep,
    testing::Values(StopCase{"TermDuringTheSingleCommandMethod", kNewerController, "TERM", "143", false},
                    StopCase{"TermDuringTheOlderMethod", kOlderController, "TERM", "143", true},
                    StopCase{"HupDuringTheSingleCommandMethod", kNewerController, "HUP", "129", true},
                    StopCase{"HupDuringTheOlderMethod", kOlderController, "HUP", "129", false}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The older method reads QRN022 first: stopped while it is mounted
// read-only, the step unmounts and detaches it; no drop box was made.
TEST(StoppedStepEarlier, WhileQrn022IsMounted) {
    RunResult r = simserver::runScenarioText(kFlashedServer + "bmc ipmi0\n" + kOlderController +
                                                 simserver::stagingHostLines() + "usb-mount-signal QRN022 signal=TERM\n",
                                             {"-u", "-d"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "143") << r.err;
    EXPECT_EQ(r.out, kDocument);
    EXPECT_EQ(linesStartingWith(r.endState, "usb mounted "),
              std::vector<std::string>{"usb mounted QRN022.img on /tmp/QRN022 ro"});
    EXPECT_NE(r.file("pkg/PIVR_DBG.log").find("Stop signal 15 received: ending the rollback step with its clean-up\n"),
              std::string::npos);
    const std::vector<std::string> store = linesStartingWith(r.endState, "store ");
    EXPECT_EQ(std::count_if(store.begin(), store.end(),
                            [](const std::string& l) { return l.compare(0, 13, "store create ") == 0; }),
              0);
    EXPECT_NE(std::find(store.begin(), store.end(), "store detach static=0x0004 dynamic=0x0000"), store.end())
        << r.endState;
    EXPECT_EQ(linesStartingWith(r.endState, "store session="), std::vector<std::string>{"store session=closed timeout=1200"});
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

// --- SIGKILL: nothing can clean up, the document is out all the same -----------

class KilledStep : public testing::TestWithParam<StopCase> {};

TEST_P(KilledStep, LeavesTheDocument) {
    const StopCase& c = GetParam();
    RunResult r = runStopped(c);
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(documentOf(r, c), kDocument);
    EXPECT_EQ(linesStartingWith(r.endState, "store staged"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KilledStep,
    testing::Values(StopCase{"SingleCommandMethodToStandardOutput", kNewerController, "KILL", "137", false},
                    StopCase{"OlderMethodToTheOutputFile", kOlderController, "KILL", "137", true}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A run killed once its drop box is mounted leaves the two rule files it
// installed. The next run on that host (its store as the killed run left
// it) finds them byte for byte the package's own: they count as installed
// by it and go at its end. A run after that which finds a rule file of the
// host's under one of the names, with other bytes, keeps it byte for byte
// and removes only the file it installed itself.
TEST(ProgramRules, FilesAKilledRunLeftGoWithTheNextRunAHostsFileStays) {
    for (const char* controller : {kNewerController, kOlderController}) {
        SCOPED_TRACE(controller);
        RunResult killed = runStopped({"", controller, "KILL", "137", false});
        SKIP_WITHOUT_PRELOAD(killed);
        ASSERT_EQ(killed.exitCode, "137") << killed.err;
        EXPECT_EQ(linesStartingWith(killed.endState, "usb mounted SECUPD.img on /tmp/SECUPD rw").size(), 1u);
        EXPECT_EQ(linesStartingWith(killed.endState, "udev "),
                  (std::vector<std::string>{"udev /etc/udev/rules.d/00-secupd-zorv.rules mode=0755 bytes=7",
                                            "udev /etc/udev/rules.d/98-secupdusb.rules mode=0755 bytes=6",
                                            "udev /lib/udev/rules.d/ empty", "udev /run/udev/rules.d/ empty"}));
        for (const char* name : {"98-secupdusb.rules", "00-secupd-zorv.rules"})
            EXPECT_EQ(killed.file(std::string("udev/etc-udev-rules.d/") + name), killed.file(std::string("pkg/") + name));

        RunResult next = simserver::runScenarioText(kFlashedServer + "bmc ipmi0\n" + controller +
                                                        simserver::stagingHostLinesAfter(killed) +
                                                        simserver::udevRuleLinesAfter(killed),
                                                    {"-u", "-d"});
        SIMSERVER_RAN(next);
        EXPECT_EQ(next.out, kDocument);
        EXPECT_NE(next.file("pkg/debug_update.log").find("updateDevices(): Populating the rollback partition is success\n"),
                  std::string::npos)
            << next.file("pkg/debug_update.log");
        const std::string log = next.file("pkg/PIVR_DBG.log");
        for (const char* name : {"98-secupdusb.rules", "00-secupd-zorv.rules"})
            EXPECT_NE(log.find(std::string("/etc/udev/rules.d/") + name +
                               " is the package's own, left by an earlier run: removed at the end\n"),
                      std::string::npos)
                << name;
        EXPECT_EQ(log.find("cp -fH "), std::string::npos);
        EXPECT_EQ(leftBehind(next), std::vector<std::string>{});

        const std::string host98 = "# usb\n# the host's own line\n";
        RunResult host = simserver::runScenarioText(
            kFlashedServer + "bmc ipmi0\n" + controller + simserver::stagingHostLinesAfter(next) +
                "udev-rule /etc/udev/rules.d/98-secupdusb.rules text=" + simserver::scenarioQuoted(host98) + "\n",
            {"-u", "-d"});
        SIMSERVER_RAN(host);
        EXPECT_EQ(host.out, kDocument);
        EXPECT_EQ(host.file("udev/etc-udev-rules.d/98-secupdusb.rules"), host98);
        EXPECT_EQ(leftBehind(host), std::vector<std::string>{"udev /etc/udev/rules.d/98-secupdusb.rules mode=0644 bytes=" +
                                                             std::to_string(host98.size())});
        EXPECT_NE(host.file("pkg/PIVR_DBG.log").find("cp -fH 00-secupd-zorv.rules /etc/udev/rules.d/ > /dev/null 2>&1\n"),
                  std::string::npos);
    }
}

// --- the host's own rule files ---------------------------------------------------

// Rule files the host has under both of the package's names, where the
// step copies them (/etc/udev/rules.d/ on this Red Hat host) and where it
// removes them from (the other two): a whole update keeps them byte for
// byte, and the one file it installed beside them goes again.
TEST(ProgramRules, HostRuleFilesUnderThePackagesNamesStay) {
    const std::string host98 = "# the host's own usb rule\n", host00 = "# the host's own zorv rule\n";
    const std::string hostLines = "udev-rule /etc/udev/rules.d/98-secupdusb.rules text=\"# the host's own usb rule\\n\"\n"
                                  "udev-rule /run/udev/rules.d/98-secupdusb.rules text=\"# the host's own usb rule\\n\"\n"
                                  "udev-rule /run/udev/rules.d/00-secupd-zorv.rules text=\"# the host's own zorv rule\\n\"\n";
    for (const char* controller : {kNewerController, kOlderController}) {
        SCOPED_TRACE(controller);
        RunResult r = simserver::runScenarioText(
            kFlashedServer + "bmc ipmi0\n" + controller + simserver::stagingHostLines() + hostLines, {"-u", "-d"});
        SIMSERVER_RAN(r);
        EXPECT_EQ(r.out, kDocument);
        EXPECT_NE(r.file("pkg/debug_update.log").find("updateDevices(): Populating the rollback partition is success\n"),
                  std::string::npos)
            << r.file("pkg/debug_update.log");
        EXPECT_EQ(linesStartingWith(r.endState, "udev "),
                  (std::vector<std::string>{
                      "udev /etc/udev/rules.d/98-secupdusb.rules mode=0644 bytes=" + std::to_string(host98.size()),
                      "udev /lib/udev/rules.d/ empty",
                      "udev /run/udev/rules.d/00-secupd-zorv.rules mode=0644 bytes=" + std::to_string(host00.size()),
                      "udev /run/udev/rules.d/98-secupdusb.rules mode=0644 bytes=" + std::to_string(host98.size())}));
        EXPECT_EQ(r.file("udev/etc-udev-rules.d/98-secupdusb.rules"), host98);
        EXPECT_EQ(r.file("udev/run-udev-rules.d/98-secupdusb.rules"), host98);
        EXPECT_EQ(r.file("udev/run-udev-rules.d/00-secupd-zorv.rules"), host00);
        const std::string log = r.file("pkg/PIVR_DBG.log");
        EXPECT_NE(log.find("/etc/udev/rules.d/98-secupdusb.rules is the host's own, left as it is\n"), std::string::npos);
        EXPECT_EQ(log.find("cp -fH 98-secupdusb.rules "), std::string::npos);
        EXPECT_NE(log.find("cp -fH 00-secupd-zorv.rules /etc/udev/rules.d/ > /dev/null 2>&1\n"), std::string::npos);
    }
}

}  // namespace
