// The program as the update framework starts it: copied into a scratch
// package directory and run there (no drive on this machine, so the back ends
// find none). The program built with doubles of the back ends and of the
// rollback step covers a run that updates a drive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ExpectedDocuments.h"
#include "TestSupport.h"

namespace {

using namespace expected;

using Result = testsupport::ProgramRun;

// Runs the program in dir with the arguments; the scenario, when given, is
// passed to the program built with doubles.
Result run(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
           const char* scenario = nullptr) {
    if (scenario == nullptr) return testsupport::runProgram(program, dir, args);
    return testsupport::runProgram(program, dir, args, {{"NVME_FAKE_SCENARIO", scenario}});
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program runs on the host here: never against real drives.
        if (testsupport::hostHasNvmeControllers()) GTEST_SKIP() << "NVMe controllers on this machine";
        install(NVMEPCISSD_PROGRAM);
    }

    // Copies the program into the package directory (a link would not do:
    // the program finds its directory through /proc/self/exe).
    void install(const std::string& from) {
        std::filesystem::copy_file(from, program, std::filesystem::copy_options::overwrite_existing);
    }

    void payload(const std::vector<std::string>& files) {
        ASSERT_EQ(mkdir(pkg.file("payload").c_str(), 0755), 0);
        for (const std::string& f : files) pkg.write("payload/" + f, std::string(4096, 'x'));
    }

    Result inPackage(const std::vector<std::string>& args) { return run(program, pkg.path(), args); }

    testsupport::ScratchDir pkg;
    testsupport::ScratchDir start;
    const std::string program = pkg.file("nvmepcissd");
};

}  // namespace

TEST_F(ProgramTest, InventoryWithoutDrivesToStdoutOrFile) {
    Result r = inPackage({"-i"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kInvEmpty);

    r = inPackage({"-i", "-o", "inv.xml"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(pkg.read("inv.xml"), kInvEmpty);
}

TEST_F(ProgramTest, UpdateWithUnusablePayloadFolderReportsIt) {
    Result r = inPackage({"-u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kPayloadError);

    payload({});
    r = inPackage({"-u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kPayloadError);

    pkg.write("payload/a.bin", "a");
    pkg.write("payload/b.bin", "b");
    r = inPackage({"-u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kPayloadError);
}

TEST_F(ProgramTest, UpdateWithOneImageAndNoDrive) {
    payload({"fw.bin"});
    Result r = inPackage({"-u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kNotFound);
}

TEST_F(ProgramTest, BothRunsShareTheOutputFileOrFollowEachOtherOnStdout) {
    payload({"fw.bin"});
    Result r = inPackage({"-i", "-u", "-o", "f"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(pkg.read("f"), kNotFound);

    r = inPackage({"-i", "-u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kInvEmpty + kNotFound);
}

TEST_F(ProgramTest, RelativeOutputNameIsTakenFromTheStartingDirectory) {
    payload({"fw.bin"});
    Result r = run(program, start.path(), {"-u", "-o", "out.xml"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(start.read("out.xml"), kNotFound);
    EXPECT_FALSE(pkg.exists("out.xml"));
}

// A drive is updated, so the update run moves into the package directory for
// the rollback step; the document still lands where the caller asked.
TEST_F(ProgramTest, RelativeOutputNameSurvivesTheRollbackStep) {
    install(NVMEPCISSD_FAKES_PROGRAM);
    payload({"fw.bin"});
    Result r = run(program, start.path(), {"-i", "-u", "-o", "out.xml"}, "updated");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(pkg.read("rollback_called.txt"), pkg.path());
    EXPECT_FALSE(pkg.exists("out.xml"));
    EXPECT_EQ(start.read("out.xml"),
              kUpdHead +
                  "<Device  vendorID=\"1b4b\" deviceID=\"a54\" subVendorID=\"1028\" subDeviceID=\"2f1\" display=\"\" "
                  "><Application componentType=\"\" version=\"\" display=\"\" ><SPStatus result = \"true\" ><Message "
                  "id=\"0\" >Firmware update is successful.</Message></SPStatus></Application></Device>" +
                  kUpdTail);
}
