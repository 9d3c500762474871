// The testbed follows the disks: nodes and sysfs devices appear when a disk
// is plugged in, also from another thread, and go when it is pulled.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "TestSupport.h"
#include "UsbDiskUmockdev.h"
#include "UsbDisks.h"

namespace {

using namespace usbdisksim;

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string linkOf(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(UmockdevUsbDisks, NodesFollowTheDisks) {
    testsupport::ScratchDir dir;
    ::setenv("TMPDIR", dir.path().c_str(), 1);  // the testbed's root goes there
    UMockdevTestbed* testbed = umockdev_testbed_new();
    gchar* rootDir = umockdev_testbed_get_root_dir(testbed);
    const std::string root = rootDir;
    g_free(rootDir);
    {
        UsbDisks disks;
        dir.write("QRN022.img", std::string(4096, 'q'));
        dir.write("SECUPD.img", std::string(8192, 's'));
        DiskSetup first;
        first.label = "QRN022";
        first.image = dir.file("QRN022.img");
        first.partitioned = true;
        disks.addDisk(first);
        UmockdevUsbDisks nodes(disks, testbed);
        std::string error;
        ASSERT_TRUE(nodes.start(error)) << error;

        EXPECT_TRUE(exists(root + "/dev/sg0"));
        struct stat st;
        ASSERT_EQ(::stat((root + "/dev/sda").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, (1 << 20) + 4096);  // the table, then the image's copy
        EXPECT_EQ(linkOf(root + "/dev/sda1"), first.image);
        EXPECT_TRUE(exists(root + "/sys/class/scsi_generic/sg0"));
        EXPECT_TRUE(exists(root + "/sys/class/block/sda"));

        // A disk plugged in from another thread, as the flash store's attach does.
        DiskSetup second;
        second.label = "SECUPD";
        second.image = dir.file("SECUPD.img");
        std::thread attach([&] { disks.addDisk(second); });
        attach.join();
        EXPECT_EQ(linkOf(root + "/dev/sdb"), second.image);
        EXPECT_TRUE(exists(root + "/sys/class/scsi_generic/sg1"));

        disks.removeLabelled("QRN022");
        EXPECT_FALSE(exists(root + "/dev/sda"));
        EXPECT_FALSE(exists(root + "/dev/sda1"));
        EXPECT_FALSE(exists(root + "/dev/sg0"));
        EXPECT_FALSE(exists(root + "/sys/class/scsi_generic/sg0"));
        EXPECT_TRUE(exists(root + "/dev/sdb"));
        EXPECT_FALSE(exists(root + "/sys/block/sda"));

        // Plugged in again under its old names, as a partition attached a second time.
        first.partitioned = false;
        EXPECT_EQ(disks.addDisk(first), "/dev/sda");
        EXPECT_EQ(linkOf(root + "/dev/sda"), first.image);
        EXPECT_TRUE(exists(root + "/sys/block/sda"));
        EXPECT_TRUE(exists(root + "/sys/class/scsi_generic/sg0"));
        EXPECT_EQ(nodes.lastError(), "");
    }
    g_object_unref(testbed);
    ::unsetenv("TMPDIR");
}

}  // namespace
