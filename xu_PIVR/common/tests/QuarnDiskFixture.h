// The flash-store layer with the simulated store's partitions as USB disks:
// an attach plugs in the partition's disk (UsbDisks behind os::deviceIo(),
// its SG nodes in the scratch sysfs), a detach pulls it. Each run of the disk
// search's rescan command counts as one search pass.
#pragma once

#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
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
        shell.effect = [this](const std::string& command, int status) {
            if (status == 0) hostRan(command);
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

    /// The partition links as "ln -sf" made them: link name, disk.
    std::map<std::string, std::string> links;

    /// What a command of the mount code that succeeded did to the host:
    /// "mkdir -p" makes the directory (in the scratch system root), "ln -sf"
    /// points a partition link at its disk, mount and umount change the
    /// file-system double's mount table (a mount's source is the disk its
    /// link leads to). Removals of directories are not carried out.
    void hostRan(const std::string& command) {
        std::vector<std::string> w;
        std::istringstream words(command);
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() >= 3 && w[0] == "mkdir" && w[1] == "-p") {
            std::error_code ignored;
            std::filesystem::create_directories(files.resolve(w[2]), ignored);
        } else if (w.size() >= 4 && w[0] == "ln" && w[1] == "-sf") {
            links[w[3]] = w[2];
        } else if (w.size() >= 3 && w[0] == "mount") {
            for (size_t i = 1; i + 1 < w.size(); ++i)
                if (w[i].compare(0, 15, "/dev/secqrnupd-") == 0) {
                    const auto disk = links.find(w[i]);
                    fileSystem.mounted.push_back({w[i + 1], disk == links.end() ? w[i] : disk->second});
                    break;
                }
        } else if (w.size() >= 2 && w[0] == "umount") {
            for (auto m = fileSystem.mounted.rbegin(); m != fileSystem.mounted.rend(); ++m)
                if (m->point == w[1]) {
                    fileSystem.mounted.erase(std::next(m).base());
                    break;
                }
        } else if (w.size() >= 3 && w[0] == "rm" && w[1] == "-f") {
            if (w[2] == "/dev/secqrnupd-*")
                links.clear();
            else
                links.erase(w[2]);
        }
    }

    /// Plugs in a disk of a fresh image labelled label and mounts it on
    /// dir (root's own directory, made when missing in the scratch system
    /// root), as a mount leaves it; its disk node.
    std::string mountDisk(const std::string& dir, const std::string& label) {
        usbdisksim::DiskSetup setup;
        setup.label = label;
        setup.image = this->dir.file(label + "." + std::to_string(++m_mountedDisks) + ".img");
        std::string error;
        EXPECT_TRUE(usbdisksim::makeFatImage(setup.image, label, usbdisksim::FatFormat(), error)) << error;
        const std::string node = disks->addDisk(setup);
        std::filesystem::create_directories(files.resolve(dir));
        fileSystem.mounted.push_back({dir, node});
        return node;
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

private:
    unsigned m_mountedDisks = 0;
};

}  // namespace quarntest
