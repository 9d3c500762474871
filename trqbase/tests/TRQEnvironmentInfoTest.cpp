#include "TRQEnvironmentInfo.h"

#include <gtest/gtest.h>

#include "TrqTestSupport.h"

namespace {

struct HostCase {
    const char* sysname;
    const char* releaseFile;  // nullptr: no release file
    int osName;
};

TEST(TRQEnvironmentInfo, DetectsEsxFromReleaseFileAndEsxiFromSystemName) {
    const HostCase cases[] = {
        {"Linux", "VMware ESX 4.1\n", 18},
        {"Linux", "Welcome to VMware ESX Server 3.5.0 build-64607", 18},
        {"Linux", "vmware esx 4.1\n", 0},            // exact case only
        {"Linux", "Release\nVMware ESX 4.1\n", 0},  // only the first line counts
        {"Linux", "", 0},
        {"Linux", nullptr, 0},
        {"VMkernel", nullptr, 19},
        {"vmkernel", "VMware ESX 4.1\n", 19},        // ESXi wins
        {"VMKERNEL", "Other\n", 19},
        {"VMkernel2", nullptr, 0},
    };
    for (const auto& c : cases) {
        trqtest::PosedHost posed(c.sysname);
        if (c.releaseFile != nullptr) posed.root.write("etc/vmware-release", c.releaseFile);
        TRQEnvironmentInfo info;
        EXPECT_TRUE(info.Initialize());
        EXPECT_EQ(info.GetOSName(), c.osName) << c.sysname << " / " << (c.releaseFile ? c.releaseFile : "(none)");
        EXPECT_EQ(info.GetOSArch(), 0);
        EXPECT_EQ(info.GetOSType(), 0);
        EXPECT_EQ(info.GetOSVendorName(), 0);
    }
}

TEST(TRQEnvironmentInfo, FailedUnameKeepsReleaseFileResult) {
    trqtest::PosedHost posed("VMkernel");
    posed.host.sysname = "";  // uname fails
    posed.root.write("etc/vmware-release", "VMware ESX 4.1\n");
    TRQEnvironmentInfo info;
    info.Initialize();
    EXPECT_EQ(info.GetOSName(), 18);
}

TEST(TRQEnvironmentInfo, SecondInitializeKeepsFirstResultNewObjectDetectsAnew) {
    trqtest::PosedHost posed("VMkernel");
    TRQEnvironmentInfo first;
    first.Initialize();
    TRQOperatingSystemVersion* version = first.GetOSVersion();
    ASSERT_NE(version, nullptr);
    posed.host.sysname = "Linux";
    EXPECT_TRUE(first.Initialize());
    EXPECT_EQ(first.GetOSName(), 19);
    EXPECT_EQ(first.GetOSVersion(), version);
    TRQEnvironmentInfo second;
    second.Initialize();
    EXPECT_EQ(second.GetOSName(), 0);
}

TEST(TRQEnvironmentInfo, NoVersionObjectBeforeInitialize) {
    TRQEnvironmentInfo info;
    EXPECT_EQ(info.GetOSVersion(), nullptr);
    EXPECT_EQ(info.GetOSName(), 0);
}

TEST(TRQLXOperatingSystemVersion, VersionTexts) {
    TRQLXOperatingSystemVersion version;
    EXPECT_EQ(version.GetOSName(), 0);
    EXPECT_EQ(version.GetVersion().GetUTF8String(), "0.0.0.0-");
    EXPECT_EQ(version.GetVendorVersion().GetUTF8String(), "6.5");
}

}  // namespace
