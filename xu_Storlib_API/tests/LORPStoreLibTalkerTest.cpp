// The storelib loader against the stand-in libraries, loaded for real.

#include "LORPStoreLibTalker.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "StoreLibTestSupport.h"

using fakestorelib::blockHex;
using fakestorelib::Call;
using namespace storelibtest;

namespace {

// The same bytes are expected whether the talker initialises a library by itself or the caller
// sends command 0 with its own _SL_CTRL_LIST_T, so both paths are compared with this one constant.
const std::string kInitBlock = blockHex(0, 0, 1, 0, {}, {}, 260, true);
// Exit is command 9 of type 0; it carries no data buffer, hence size 0.
const std::string kExitBlock = blockHex(0, 9, 0, 0, {}, {}, 0, false);

// 6152 has to equal sizeof(SL_PD_LIST_T), which requestDriveList puts into dataSize; if that
// struct changes size, this number must follow. Pass the id as the library sees it, with the top
// bits already cleared.
std::string driveListBlock(uint32_t ctrlId) { return blockHex(1, 4, 0, ctrlId, {}, {}, 6152, true); }

/// Asks one controller for its drive list, as discovery does.
uint32_t requestDriveList(LORPStoreLibTalker& talker, uint32_t ctrlId, uint32_t* seenCtrlId = nullptr) {
    SL_PD_LIST_T list;
    std::memset(&list, 0, sizeof list);
    _SL_LIB_CMD_PARAM_T block;
    // The whole block is compared with driveListBlock, so the fields not set below need a fixed
    // value instead of stray stack bytes.
    std::memset(&block, 0, sizeof block);
    block.cmdType = SL_CMD_TYPE_CONTROLLER;
    block.cmd = SL_GET_PD_LIST;
    block.ctrlId = ctrlId;
    block.dataSize = sizeof list;
    block.pData = &list;
    uint32_t rc = talker.ProcessLibCommand(&block);
    // The talker clears the top bits in the caller's own block, so the id is read back after the
    // call: 0x13000007 comes back as 0x03000007.
    if (seenCtrlId != nullptr) *seenCtrlId = block.ctrlId;
    return rc;
}

// Names controller 7 once without a library and once for each of the four others, so an id ending
// in 7 can be answered whichever library its top byte selects.
const char* const kEveryLibrary =
    "controller 7\n"
    "controller 7 lib=storelibir\n"
    "controller 7 lib=storelibir-2\n"
    "controller 7 lib=storelibir-3\n"
    "controller 7 lib=storelibit\n";

class LoaderTest : public PackageTest {};

}  // namespace

// The library is picked from the whole top byte, before the top four bits are cleared. 0xF1000007
// therefore goes to storelib, although the id then passed on is 0x01000007, which as an input
// would select storelibir. Top byte 3 has no library of its own and shares storelib.
TEST_F(LoaderTest, TopByteChoosesTheLibraryAndTopBitsAreCleared) {
    installAllLibraries();
    writeScenario(kEveryLibrary);
    struct Case {
        uint32_t ctrlId;
        const char* lib;
        uint32_t seen;
        bool firstForLibrary;
    } cases[] = {
        {0x00000007, "storelib", 0x00000007, true},    {0x01000007, "storelibir", 0x01000007, true},
        {0x02000007, "storelibir-2", 0x02000007, true}, {0x03000007, "storelib", 0x03000007, false},
        {0x04000007, "storelibir-3", 0x04000007, true}, {0x05000007, "storelibit", 0x05000007, true},
        {0x13000007, "storelib", 0x03000007, false},    {0xF1000007, "storelib", 0x01000007, false},
    };
    LORPStoreLibTalker talker;
    size_t seenCalls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ctrlId);
        uint32_t caller = 0;
        EXPECT_EQ(requestDriveList(talker, c.ctrlId, &caller), 0u);
        EXPECT_EQ(caller, c.seen);

        std::vector<Call> log = calls();
        // The call log grows through the whole test, so only the entries past the last known size
        // belong to this case. The first case yields two, initialisation and drive list;
        // 0x03000007 yields one, because storelib was initialised by then.
        std::vector<Call> fresh(log.begin() + static_cast<long>(seenCalls), log.end());
        seenCalls = log.size();
        // A library hears its initialisation once, right before its first command.
        ASSERT_EQ(fresh.size(), c.firstForLibrary ? 2u : 1u);
        if (c.firstForLibrary) {
            EXPECT_EQ(fresh[0].lib, c.lib);
            EXPECT_EQ(fresh[0].block, kInitBlock);
            EXPECT_EQ(fresh[0].rc, 0u);
        }
        EXPECT_EQ(fresh.back().lib, c.lib);
        EXPECT_EQ(fresh.back().block, driveListBlock(c.seen));
        EXPECT_EQ(fresh.back().bad, "");
    }
}

// When the caller's first command is itself the initialisation, the talker must not put its own in
// front: the log holds two calls after the drive list, not three.
TEST_F(LoaderTest, InitialisationAsFirstCommandReachesTheLibraryOnce) {
    installLibrary("libstorelib.so");
    writeScenario("controller 3\ncontroller 9\n");
    LORPStoreLibTalker talker;
    _SL_CTRL_LIST_T list;
    // Filled with 0xEE so that the count and the ids checked below can only come from the library.
    std::memset(&list, 0xEE, sizeof list);
    EXPECT_EQ(talker.doProcessLibCommand(0, 0, 0, 0, &list, sizeof list, 0xFF), 0u);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.ctrlIds[0], 3u);
    EXPECT_EQ(list.ctrlIds[1], 9u);
    EXPECT_EQ(requestDriveList(talker, 3), 0u);

    std::vector<Call> log = calls();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].block, kInitBlock);
    EXPECT_EQ(log[1].block, driveListBlock(3));
    EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::ProcessLibCommand: SL_INIT_LIB Enabling AppsSupportEXTConfig"));
}

// A failed initialisation must not mark the library as ready, whoever asked for it. The rule nth=1
// fails the first attempt only, so the log reads: initialisation with 0x8010, initialisation with
// 0, drive list. The failure code reaches the caller unchanged.
TEST_F(LoaderTest, FailedInitialisationIsRepeatedBeforeTheNextCommand) {
    installLibrary("libstorelib.so");
    struct Case {
        const char* name;
        bool callerInitialises;
    } cases[] = {{"loader's own initialisation", false}, {"caller's initialisation", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's talker is destroyed after its checks and logs an exit call then;
        // without this removal that call would be counted in the next case.
        fs::remove(m_dir / fakestorelib::kCallLogFile);
        writeScenario("controller 0\nfail type=0 cmd=0 nth=1 rc=0x8010\n");
        LORPStoreLibTalker talker;
        if (c.callerInitialises) {
            _SL_CTRL_LIST_T list;
            EXPECT_EQ(talker.doProcessLibCommand(0, 0, 0, 0, &list, sizeof list, 0xFF), 0x8010u);
        } else {
            EXPECT_EQ(requestDriveList(talker, 0), 0x8010u);
            EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::ProcessLibCommand: Init Library failed XX rc= 8010"));
        }
        EXPECT_EQ(requestDriveList(talker, 0), 0u);

        std::vector<Call> log = calls();
        ASSERT_EQ(log.size(), 3u);
        EXPECT_EQ(log[0].block, kInitBlock);
        EXPECT_EQ(log[0].rc, 0x8010u);
        EXPECT_EQ(log[1].block, kInitBlock);
        EXPECT_EQ(log[1].rc, 0u);
        EXPECT_EQ(log[2].block, driveListBlock(0));
        EXPECT_EQ(log[2].rc, 0u);
    }
}

TEST_F(LoaderTest, MissingLibraryGives8002AndIsTriedAgain) {
    struct Case {
        uint32_t ctrlId;
        const char* local;
        const char* soname;
        const char* extraLine;
    } cases[] = {
        {0x00000000, "./libstorelib.so", "libstorelib.so.4", nullptr},
        {0x01000000, "./libstorelibir.so", "libstorelibir.so.5", "LORPStoreLibTalker::ProcessLibCommand: Init failed"},
        {0x02000000, "./libstorelibir-2.so", "libstorelibir-2.so.15",
         "LORPStoreLibTalker::ProcessLibCommand: Init ir gen 2 failed"},
        {0x04000000, "./libstorelibir-3.so", "libstorelibir-3.so.3",
         "LORPStoreLibTalker::ProcessLibCommand: Init ir gen 3 failed "},
        {0x05000000, "./libstorelibit.so", "libstorelibit.so.07",
         "LORPStoreLibTalker::ProcessLibCommand: Init IT failed"},
    };
    writeScenario("utils-rpm installed\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        loader.opened.clear();
        shell.commands.clear();
        LORPStoreLibTalker talker;
        EXPECT_EQ(requestDriveList(talker, c.ctrlId), 0x8002u);
        EXPECT_EQ(requestDriveList(talker, c.ctrlId), 0x8002u);

        ASSERT_EQ(loader.opened.size(), 4u);
        EXPECT_EQ(loader.opened[0].name, c.local);
        EXPECT_EQ(loader.opened[1].name, c.soname);
        EXPECT_FALSE(loader.opened[1].found);
        EXPECT_TRUE(hasDebugLine(std::string("LORPStoreLibTalker::ProcessLibCommand: Unable to Load Library: ") +
                                 c.soname));
        if (c.extraLine != nullptr) {
            EXPECT_TRUE(hasDebugLine(c.extraLine));
        }
        // The package is not installed by the script, so every load runs it again.
        EXPECT_EQ(shell.commands, (std::vector<std::string>{kInstall, kInstall}));
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(LoaderTest, LibraryWithoutEntryGives8002AndLeaksNoHandle) {
    installLibrary("noentry/libstorelib.so");
    writeScenario("controller 0\n");
    {
        LORPStoreLibTalker talker;
        EXPECT_EQ(requestDriveList(talker, 0), 0x8002u);
        EXPECT_EQ(loader.openHandles, 0);
        EXPECT_EQ(requestDriveList(talker, 0), 0x8002u);
        EXPECT_EQ(loader.openHandles, 0);
        ASSERT_EQ(loader.opened.size(), 2u);
        EXPECT_TRUE(loader.opened[1].found);
        EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::ProcessLibCommand: Init Library failed 2"));
    }
    EXPECT_FALSE(hasDebugLine("LORPStoreLibTalker::ExitLibrary: Freeing storelib dll"));
    EXPECT_TRUE(calls().empty());
}

TEST_F(LoaderTest, HostDetection) {
    struct Case {
        const char* name;
        const char* sysname;
        const char* release;  // first line of /etc/vmware-release, or null
        int setuidResult;
        int32_t osType;
        bool detected;
    } cases[] = {
        {"ordinary Linux", "Linux", nullptr, 0, -1, false},
        {"ESXi", "VMkernel", nullptr, 0, LORPStoreLibTalker::ESXi, true},
        {"ESXi in other case", "vmKERNEL", "VMware ESX 4.1\n", 0, LORPStoreLibTalker::ESXi, true},
        {"ESX 3", "Linux", "VMware ESX Server 3.5.0\n", 0, LORPStoreLibTalker::ESX, true},
        {"ESX 4", "Linux", "VMware ESX 4.0 (Kandinsky)\nVMware ESX Server 3\n", 0, LORPStoreLibTalker::ESX4, true},
        {"other release text", "Linux", "VMware Workstation\n", 0, -1, false},
        {"ESX 4 only on a later line", "Linux", "something\nVMware ESX 4.0\n", 0, -1, false},
        {"not root", "VMkernel", nullptr, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_dir / "etc/vmware-release");
        if (c.release != nullptr) writeFile("etc/vmware-release", c.release);
        host.sysname = c.sysname;
        host.setuidResult = c.setuidResult;
        host.setuidCalls.clear();
        LORPStoreLibTalker talker;
        EXPECT_EQ(talker.getOSType(), c.osType);
        EXPECT_EQ(host.setuidCalls.size(), 1u);
        EXPECT_EQ(talker.getLinuxOSVer(), c.detected);
    }
}

TEST_F(LoaderTest, EsxHostsLoadOnlyFromTheEsxFolder) {
    writeScenario("controller 0\n");
    struct Case {
        const char* name;
        const char* sysname;
        const char* release;
        const char* folder;  // where the library is installed
        const char* expectedOpen;
        uint32_t rc;
    } cases[] = {
        {"ESXi, library in ESX/", "VMkernel", nullptr, "ESX", "ESX/libstorelib.so", 0},
        {"ESXi, library only beside the program", "VMkernel", nullptr, "", "ESX/libstorelib.so", 0x8002},
        {"ESX 4, library in ESX/", "Linux", "VMware ESX 4.0\n", "ESX", "ESX/libstorelib.so", 0},
        {"ESX 3 uses the working directory", "Linux", "VMware ESX Server 3\n", "", "./libstorelib.so", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "ESX");
        fs::remove(m_dir / "libstorelib.so");
        fs::remove(m_dir / "etc/vmware-release");
        if (c.release != nullptr) writeFile("etc/vmware-release", c.release);
        installLibrary("libstorelib.so", c.folder);
        host.sysname = c.sysname;
        loader.opened.clear();
        LORPStoreLibTalker talker;
        EXPECT_EQ(requestDriveList(talker, 0), c.rc);
        ASSERT_EQ(loader.opened.size(), 1u);
        EXPECT_EQ(loader.opened[0].name, c.expectedOpen);
        EXPECT_EQ(loader.opened[0].flags, RTLD_LAZY);
    }
    EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::ProcessLibCommand: Unable to Load Library: ESX/libstorelib.so"));
}

// Destroying the talker sends exit to each library in a fixed order, whatever order they were
// loaded in, and only then frees the handles. The scripted exit failure of storelibir must neither
// stop the later libraries nor keep its own handle open.
TEST_F(LoaderTest, ExitReachesEveryLoadedLibraryThenUnloads) {
    installAllLibraries();
    writeScenario(std::string(kEveryLibrary) + "fail type=0 cmd=9 lib=storelibir rc=0x1\n");
    {
        LORPStoreLibTalker talker;
        // Loaded deliberately out of order, so that the exit order below cannot just mirror the
        // load order.
        for (uint32_t prefix : {0x05000000u, 0x02000000u, 0x00000000u, 0x04000000u, 0x01000000u})
            ASSERT_EQ(requestDriveList(talker, prefix | 7), 0u);
        EXPECT_EQ(loader.openHandles, 5);
    }
    EXPECT_EQ(loader.openHandles, 0);

    std::vector<Call> log = calls();
    // Five libraries with initialisation and drive list make entries 0 to 9; the five exit calls
    // follow as entries 10 to 14.
    ASSERT_EQ(log.size(), 15u);
    const char* order[] = {"storelib", "storelibir", "storelibir-2", "storelibir-3", "storelibit"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log[10 + i].lib, order[i]);
        EXPECT_EQ(log[10 + i].block, kExitBlock);
        EXPECT_EQ(log[10 + i].bad, "");
    }

    std::vector<std::string> lines = debugLines();
    std::vector<std::string> exitLines;
    bool inExit = false;
    for (const std::string& line : lines) {
        if (line == "LORPStoreLibTalker::ExitLibrary: Entering") inExit = true;
        // Everything from the first "Entering" line on is kept, so an unexpected extra line fails
        // the comparison as well as a missing one.
        if (inExit) exitLines.push_back(line);
    }
    std::vector<std::string> expected = {
        "LORPStoreLibTalker::ExitLibrary: Entering",
        "LORPStoreLibTalker::ExitLibrary: Exiting storelib",
        "LORPStoreLibTalker::ExitLibrary: Exiting storelibir",
        "LORPStoreLibTalker::ExitLibrary: Error when exiting storelibir lib",
        "LORPStoreLibTalker::ExitLibrary: Exiting storelibir gen 2",
        "LORPStoreLibTalker::ExitLibrary: Exiting storelibir gen 3",
        "LORPStoreLibTalker::ExitLibrary: Exiting storelibit",
        "LORPStoreLibTalker::ExitLibrary: Freeing storelib dll",
        "LORPStoreLibTalker::ExitLibrary: Freeing storelibir dll",
        "LORPStoreLibTalker::ExitLibrary: Freeing storelibir-2 dll",
        "LORPStoreLibTalker::ExitLibrary: Freeing storelibir-3 dll",
        "LORPStoreLibTalker::ExitLibrary: Freeing storelibit dll",
        "LORPStoreLibTalker::ExitLibrary: removing utils RPM",
    };
    EXPECT_EQ(exitLines, expected);
}

TEST_F(LoaderTest, AFifoUnderTheInstallMarkersNameMeansNothingWasInstalled) {
    // Read as the marker, it would block the run: it counts as missing.
    installAllLibraries();
    writeScenario("utils-rpm installed\ncontroller 0\n");
    ASSERT_EQ(::mkfifo((m_dir / "rpm_rc").c_str(), 0600), 0);
    {
        LORPStoreLibTalker talker;
        EXPECT_EQ(requestDriveList(talker, 0x00000000), 0u);
    }
    // The package removal command must be absent, because no install was recognised; the marker
    // removal still runs.
    EXPECT_EQ(shell.commands, (std::vector<std::string>{kInstall, kRemoveMarker}));
    EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::installStorelibLibUtils: RPM already installed, Returning false"));
}

// If the script installed the package, a talker runs it once for both libraries and removes the
// package at the end. If the package was there already, the script runs again for each library and
// the package stays.
TEST_F(LoaderTest, UtilitiesPackageHandling) {
    installAllLibraries();
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<std::string> commands;  // of both loaders, one after the other
        std::vector<std::string> lines;
    } cases[] = {
        {"the script installs the package",
         "controller 0\ncontroller 0 lib=storelibir\n",
         {kInstall, kRemoveRpm, kRemoveMarker, kInstall, kRemoveRpm, kRemoveMarker},
         {"LORPStoreLibTalker::installStorelibLibUtils: RPM NOT already installed, Returning true",
          "LORPStoreLibTalker::ExitLibrary: removing utils RPM"}},
        {"the package was there already",
         "utils-rpm installed\ncontroller 0\ncontroller 0 lib=storelibir\n",
         {kInstall, kInstall, kRemoveMarker, kInstall, kInstall, kRemoveMarker},
         {"LORPStoreLibTalker::installStorelibLibUtils: RPM already installed, Returning false",
          "LORPStoreLibTalker::ExitLibrary: no need to remove utils RPM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shell.commands.clear();
        fs::remove(m_dir / fakestorelib::kCallLogFile);
        writeScenario(c.scenario);
        // An inventory and an update in one process: two loaders in turn.
        for (int run = 0; run < 2; ++run) {
            // Each talker ends with its loop pass, so its clean-up commands are recorded before
            // the second one starts. The second must install again, as no marker is left.
            LORPStoreLibTalker talker;
            EXPECT_EQ(requestDriveList(talker, 0x00000000), 0u);
            EXPECT_EQ(requestDriveList(talker, 0x01000000), 0u);
        }
        EXPECT_EQ(shell.commands, c.commands);
        EXPECT_FALSE(exists("rpm_rc"));
        for (const std::string& line : c.lines) EXPECT_TRUE(hasDebugLine(line)) << line;

        std::vector<Call> log = calls();
        // Six calls per run: initialisation and drive list for storelib, the same for storelibir,
        // then two exits. Offsets 0, 2, 4 and 5 pick the initialisations and exits.
        ASSERT_EQ(log.size(), 12u);
        for (size_t run = 0; run < 2; ++run) {
            EXPECT_EQ(log[6 * run + 0].block, kInitBlock);
            EXPECT_EQ(log[6 * run + 2].block, kInitBlock);
            EXPECT_EQ(log[6 * run + 4].block, kExitBlock);
            EXPECT_EQ(log[6 * run + 5].block, kExitBlock);
        }
    }
}

TEST_F(LoaderTest, LoaderThatLoadedNothingStillCleansUp) {
    {
        LORPStoreLibTalker talker;
    }
    EXPECT_EQ(shell.commands, (std::vector<std::string>{kRemoveMarker}));
    EXPECT_TRUE(loader.opened.empty());
    EXPECT_FALSE(hasDebugLine("LORPStoreLibTalker::ExitLibrary: Exiting storelib"));
    EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::ExitLibrary: no need to remove utils RPM"));
}

TEST_F(LoaderTest, PackingRules) {
    installLibrary("libstorelib.so");
    writeScenario("controller 1\n");
    uint8_t data[8] = {0xA1, 0xA2, 0xB3, 0xB4, 0, 0, 0, 0};
    const uint8_t reference[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        bool downgrade;
        // A callable lets each case choose its entry point: ProcessLibCommand takes the reference
        // as a pointer, doProcessLibCommand as a number sent low byte first, so 0x0203 becomes {3,
        // 2}.
        std::function<uint32_t(LORPStoreLibTalker&)> send;
        std::string block;
    } cases[] = {
        {"flash command carries the option", false,
         [&](LORPStoreLibTalker& t) { return t.ProcessLibCommand(1, 3, 1, nullptr, nullptr, 0, 5); },
         blockHex(1, 3, 0, 1, {}, {5}, 0, false)},
        {"flash command with the downgrade bit", true,
         [&](LORPStoreLibTalker& t) { return t.ProcessLibCommand(1, 3, 1, nullptr, nullptr, 0, 5); },
         blockHex(1, 3, 0, 1, {}, {5, 1}, 0, false)},
        {"option 0xFF goes as 0", false,
         [&](LORPStoreLibTalker& t) { return t.doProcessLibCommand(1, 3, 1, 0x0203, nullptr, 0, 0xFF); },
         blockHex(1, 3, 0, 1, {3, 2}, {0}, 0, false)},
        {"controller command 0x16 carries 20", false,
         [&](LORPStoreLibTalker& t) { return t.ProcessLibCommand(1, 0x16, 1, nullptr, nullptr, 0, 9); },
         blockHex(1, 0x16, 0, 1, {}, {20, 0, 0, 0}, 0, false)},
        {"drive command 8 takes bytes 2-3 of its data", false,
         [&](LORPStoreLibTalker& t) { return t.ProcessLibCommand(2, 8, 1, nullptr, data, 8, 0); },
         blockHex(2, 8, 0, 1, {0, 0, 0xB3, 0xB4}, {}, 8, true)},
        {"a given reference replaces that", false,
         [&](LORPStoreLibTalker& t) { return t.ProcessLibCommand(2, 9, 1, reference, data, 8, 0); },
         blockHex(2, 9, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {}, 8, true)},
        {"device id as reference", false,
         [&](LORPStoreLibTalker& t) { return t.doProcessLibCommand(2, 9, 1, 0x0105, data, 8, 0xFF); },
         blockHex(2, 9, 0, 1, {5, 1}, {}, 8, true)},
        {"library initialisation gets option 1", false,
         [&](LORPStoreLibTalker& t) {
             _SL_CTRL_LIST_T list;
             std::memset(&list, 0, sizeof list);
             return t.ProcessLibCommand(0, 0, 0, nullptr, &list, sizeof list, 0);
         },
         kInitBlock},
    };
    LORPStoreLibTalker talker;
    // Gets loading and the automatic initialisation out of the way before the cases start.
    requestDriveList(talker, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One talker serves all cases, so the downgrade flag is set each time; otherwise the
        // second case's 1 would carry over.
        talker.setDowngrade(c.downgrade);
        EXPECT_EQ(talker.getDowngrade(), c.downgrade);
        c.send(talker);
        // Only the packed bytes matter here, so the return value of send is ignored and the newest
        // log entry is compared.
        EXPECT_EQ(calls().back().block, c.block);
    }
    EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::ProcessLibCommand:  ST_FLASH_CTRL_FIRMWARE command"));
    EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::ProcessLibCommand:  HBA Downgrade bit is set"));
}
