// The flash-store layer with the simulated store's partitions as USB disks:
// an attach plugs in the partition's disk (UsbDisks behind os::deviceIo(),
// its SG nodes in the scratch sysfs), a detach pulls it. Each run of the disk
// search's rescan command counts as one search pass.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FatImage.h"
#include "QuarnPartInfo.h"
#include "QuarnTestSupport.h"
#include "StoreDisks.h"
#include "UsbDiskDeviceIo.h"
#include "UsbDisks.h"

namespace quarntest {

/// The disk search's rescan, run once at the start of every pass.
const char* const kRescanCommand = "/sbin/blockdev --report /dev/sd* > /dev/null 2>&1";
/// The sg module test of the disk search.
const char* const kSgTestCommand = "lsmod | grep -w sg >/dev/null;echo $?";

class QuarnDiskFixture : public QuarnFixture {
protected:
    std::unique_ptr<usbdisksim::UsbDisks> disks;
    std::unique_ptr<usbdisksim::UsbDiskDeviceIo> diskIo;
    std::unique_ptr<usbdisksim::StoreDisks> storeDisks;
    /// The object under test, which a test's fixture builds; gone first.
    std::unique_ptr<secureQuarn> quarn;

    void SetUp() override {
        QuarnFixture::SetUp();
        disks.reset(new usbdisksim::UsbDisks(files.resolve("/sys")));
        diskIo.reset(new usbdisksim::UsbDiskDeviceIo(*disks, &device));
        os::setDeviceIo(diskIo.get());
        storeDisks.reset(new usbdisksim::StoreDisks(store, *disks, dir.file("usb")));
        // Commands answer 0 unless a test scripts them.
        shell.statusOf = [this](const std::string& command) {
            if (command == kRescanCommand) storeDisks->searchPass();
            return 0;
        };
    }
    void TearDown() override {
        quarn.reset();
        storeDisks.reset();
        os::setDeviceIo(&device);
        diskIo.reset();
        disks.reset();
        QuarnFixture::TearDown();
    }

    /// An image for static partition name holding these files (path, content).
    std::string staticImage(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& content = {}) {
        const std::string image = dir.file(name + ".img");
        std::string error;
        EXPECT_TRUE(usbdisksim::makeFatImage(image, name, usbdisksim::FatFormat(), error)) << error;
        for (const auto& f : content) EXPECT_TRUE(usbdisksim::putImageFile(image, f.first, f.second, error)) << error;
        storeDisks->setImage(name, image);
        return image;
    }
    /// The partition table row of static partition row in slot (as the
    /// start-up's partition query leaves it).
    void knowSlot(unsigned row, unsigned slot) {
        quarnPartInfo[row].partPresent = 1;
        quarnPartInfo[row].partBitMap = secureQuarn::swapBytes(static_cast<unsigned short>(1u << slot));
    }
    /// The commands run so far that begin with prefix.
    std::vector<std::string> commandsStarting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& c : shell.commands)
            if (c.compare(0, prefix.size(), prefix) == 0) found.push_back(c);
        return found;
    }
    /// The disk nodes plugged in now.
    std::vector<std::string> diskNodes() const {
        std::vector<std::string> found;
        for (const usbdisksim::NodeInfo& n : disks->nodes())
            if (n.kind == usbdisksim::NodeKind::Disk) found.push_back(n.name + " " + n.label);
        return found;
    }
};

}  // namespace quarntest
