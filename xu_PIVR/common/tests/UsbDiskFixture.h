// The simulated USB disks as os::deviceIo() for the tests of the disk search
// and the label reader, with sysfs's scsi_generic class in a scratch
// directory and images made there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FatImage.h"
#include "PlatformFakes.h"
#include "TestSupport.h"
#include "UsbDiskDeviceIo.h"
#include "UsbDisks.h"

class UsbDiskTest : public testing::Test {
protected:
    using DeviceSeam = testsupport::Seam<os::IDeviceIo, os::setDeviceIo>;

    /// An image of those bytes in the scratch directory; its path.
    std::string imageOf(const std::string& name, const std::string& bytes) {
        dir.write(name, bytes);
        return dir.file(name);
    }
    /// A FAT image made by mkfs.vfat; its path.
    std::string fatImage(const std::string& name, const std::string& label,
                         const usbdisksim::FatFormat& format = usbdisksim::FatFormat()) {
        std::string error;
        const std::string path = dir.file(name);
        EXPECT_TRUE(usbdisksim::makeFatImage(path, label, format, error)) << error;
        return path;
    }
    /// Plugs in a disk of that image; its disk node.
    std::string plug(const std::string& image, const std::string& label = "",
                     const std::function<void(usbdisksim::DiskSetup&)>& tune = nullptr) {
        usbdisksim::DiskSetup setup;
        setup.label = label;
        setup.image = image;
        if (tune) tune(setup);
        std::string error;
        const std::string node = disks.addDisk(setup, &error);
        EXPECT_FALSE(node.empty()) << error;
        return node;
    }
    /// Reads of the node, as (offset, length) pairs.
    std::vector<std::pair<long long, unsigned long>> readsOf(const std::string& node) const {
        std::vector<std::pair<long long, unsigned long>> out;
        for (const usbdisksim::Call& c : disks.calls())
            if (c.op == "read" && c.node == node) out.emplace_back(c.offset, c.request);
        return out;
    }

    testsupport::ScratchDir dir;
    usbdisksim::UsbDisks disks{dir.file("sys")};
    usbdisksim::UsbDiskDeviceIo io{disks};
    DeviceSeam seam{&io};
    testsupport::FakeFiles files{"/sys/class/scsi_generic", dir.file("sys/class/scsi_generic")};
    testsupport::FilesSeam filesSeam{&files};
};
