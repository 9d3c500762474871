// The real program in a broken or hostile simulated server: full file
// systems, FIFOs and links planted under the names of its files, a broken
// package description. Whatever happens, the result document survives and
// nothing outside the package is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ExpectedDocuments.h"
#include "SimServerRun.h"

using expected::Drive;
using expected::inventory;
using expected::update;
using expected::updateEntry;
using simserver::RunOptions;
using simserver::RunResult;
using simserver::linesStartingWith;

namespace {

const char* const kOk = "Firmware update is successful.";

// One listed drive on a root port, and a VORL controller with a listed
// drive in bay 0.
const std::string kServer = R"(drive nvme0
  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01
  model "Root"
  serial "R1"
  firmware "1.0"
end
vorl nvme1
  bay 0 slot=3
    ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10
    model "Bay"
    serial "B1"
    firmware "2.0"
end
)";

const Drive kRoot = {"1d79:a54:1f3a:2b01", "Sim NVMe U.2 Drive 1.6TB", "R1", "1.0", "Root"};
const Drive kBay = {"1d79:51c0:1f3a:2b10", "Sim M.2 Boot Drive 480GB", "B1", "2.0", "Bay"};
const Drive kRootUnlisted = {"1d79:a54:1f3a:2b01", "Root", "R1", "1.0", "Root"};
const Drive kBayUnlisted = {"1d79:51c0:1f3a:2b10", "Bay", "B1", "2.0", "Bay"};

const std::string kImage = "file payload/fw.bin bytes=8192\n";

std::string flashed(const std::string& who, const std::string& action = "3",
                    const std::string& activated = "now") {
    return "firmware " + who + " image=8192 pieces=2 payload=equal commits=1 action=" + action +
           " fwslot=0 status=0x0 activated=" + activated;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A FIFO must never hold up the run: a program that waits on one is killed
// long before the runner's default time-out.
RunResult runQuickly(const std::string& scenario, const std::vector<std::string>& args) {
    RunOptions o;
    o.timeoutSeconds = 30;
    return simserver::runScenarioText(scenario, args, o);
}

}  // namespace

TEST(ProgramHostile, AResultFileOnAFullFileSystemGoesToStandardOutput) {
    for (const char* mode : {"-i", "-u"}) {
        SCOPED_TRACE(mode);
        RunResult r = simserver::runScenarioText(simserver::examplePackageLine() + kImage + "dir out\nfullfs out\n" + kServer,
                                                 {mode, "-d", "-o", "out/result.xml"});
        SIMSERVER_RAN(r);
        const bool inv = std::string(mode) == "-i";
        EXPECT_EQ(r.out, inv ? inventory({kRoot, kBay})
                             : update(updateEntry(kRoot, true, kOk) + updateEntry(kBay, true, kOk)));
        const std::string log = r.file(inv ? "pkg/debug_inv.log" : "pkg/debug_update.log");
        const std::string writer = inv ? "CInventoryXMLWriter" : "CUpdateXMLWriter";
        EXPECT_TRUE(contains(log, writer + "::print() Unable to write output file, writing to standard output")) << log;
        EXPECT_FALSE(contains(log, "Written XML to output file")) << log;
    }
}

TEST(ProgramHostile, AFullPackageDirectoryLosesNoResultAfterAFlash) {
    RunResult r = simserver::runScenarioText(simserver::examplePackageLine() + kImage + "fullfs .\n" + kServer,
                                             {"-u", "-d", "-o", "result.xml"});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, update(updateEntry(kRoot, true, kOk) + updateEntry(kBay, true, kOk)));
    EXPECT_EQ(linesStartingWith(r.endState, "firmware "),
              (std::vector<std::string>{flashed("nvme0"), flashed("nvme1 bay=0")}));
    EXPECT_EQ(r.err, "");
}

TEST(ProgramHostile, AFifoUnderTheNameOfAFileItReadsCountsAsMissing) {
    struct Case {
        const char* what;
        std::string scenario;
        std::vector<std::string> args;
        std::string document;
        std::vector<std::string> firmware;
    } cases[] = {
        {"payload image", simserver::examplePackageLine() + "fifo payload/fw.bin\n" + kServer, {"-u"},
         update(updateEntry(kRoot, false, "ERROR: Failed to Update Firmware") +
                updateEntry(kBay, false, "ERROR: Failed to Update Firmware")),
         {}},
        {"package description", "fifo package.xml\n" + kServer, {"-i"}, inventory({kRootUnlisted, kBayUnlisted}), {}},
        {"debug marker", simserver::examplePackageLine() + "fifo lorpdebuglog\n" + kServer, {"-i"}, inventory({kRoot, kBay}), {}},
        {"debug marker with -d", simserver::examplePackageLine() + "fifo lorpdebuglog\n" + kServer, {"-i", "-d"},
         inventory({kRoot, kBay}), {}},
        // Without the marker the drive behind the VORL controller is activated at once.
        {"commit-action marker", simserver::examplePackageLine() + kImage + "fifo CA1\n" + kServer, {"-u"},
         update(updateEntry(kRoot, true, kOk) + updateEntry(kBay, true, kOk)),
         {flashed("nvme0"), flashed("nvme1 bay=0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = runQuickly(c.scenario, c.args);
        SIMSERVER_RAN(r);
        EXPECT_EQ(r.out, c.document);
        EXPECT_EQ(linesStartingWith(r.endState, "firmware "), c.firmware);
        EXPECT_NE(r.endState.find("\nviolations=0\n"), std::string::npos) << r.endState;
    }
}

TEST(ProgramHostile, LinksPlantedUnderItsOwnFilesAreNotFollowed) {
    const std::string planted = simserver::examplePackageLine() +
                                "file victim-marker text=\"marker target\"\nlink lorpdebuglog victim-marker\n"
                                "file victim-inv text=\"log target\"\nlink debug_inv.log victim-inv\n"
                                "file victim-base text=\"base target\"\nlink baseutils.log victim-base\n" +
                                kServer;
    // "-i -d" opens the mode's log; "-d -i" leaves the name empty, so the
    // package reader opens baseutils.log on finding the marker.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-i", "-d"}, {"-d", "-i"}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = simserver::runScenarioText(planted, args);
        SIMSERVER_RAN(r);
        EXPECT_EQ(r.out, inventory({kRoot, kBay}));
        EXPECT_EQ(r.file("pkg/victim-marker"), "marker target");
        EXPECT_EQ(r.file("pkg/victim-inv"), "log target");
        EXPECT_EQ(r.file("pkg/victim-base"), "base target");
    }

    // A dangling link is not followed either: nothing is created at its target.
    RunResult dangling = simserver::runScenarioText(simserver::examplePackageLine() + "link lorpdebuglog created-by-root\n" + kServer,
                                                    {"-i", "-d"});
    SIMSERVER_RAN(dangling);
    EXPECT_EQ(dangling.out, inventory({kRoot, kBay}));
    EXPECT_FALSE(std::filesystem::exists(dangling.workDir + "/pkg/created-by-root"));

    // The result file is the caller's choice: a link there is followed.
    RunResult result = simserver::runScenarioText(simserver::examplePackageLine() + "file chosen.xml text=\"old\"\n"
                                                                  "link out.xml chosen.xml\n" + kServer,
                                                  {"-i", "-o", "out.xml"});
    SIMSERVER_RAN(result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.file("pkg/chosen.xml"), inventory({kRoot, kBay}));
}

TEST(ProgramHostile, LibxmlMessagesGoToTheDebugLogNotToStandardError) {
    struct Case {
        const char* what;
        std::string package;
    } cases[] = {
        {"cut short", "file package.xml text=\"<SoftwareComponent><SupportedDevices><Device componentID=\\\"1\\\"\"\n"},
        // The parser would echo the first line of the file it was pointed at.
        {"linked to another file", "file secret text=\"root:x:0:0:first line of a secret\\n\"\nlink package.xml secret\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = simserver::runScenarioText(c.package + kServer, {"-i", "-d"});
        SIMSERVER_RAN(r);
        EXPECT_EQ(r.out, inventory({kRootUnlisted, kBayUnlisted}));
        EXPECT_EQ(r.err, "");
        const std::string log = r.file("pkg/debug_inv.log");
        EXPECT_FALSE(linesStartingWith(log, "[").empty());
        bool parserLine = false;
        for (const std::string& line : linesStartingWith(log, "["))
            parserLine = parserLine || contains(line, ": libxml2 ");
        EXPECT_TRUE(parserLine) << log;
    }
}
