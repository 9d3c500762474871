// A simulated server described as plain text (format in simserver/README.md):
// its controller nodes with their drives, sysfs attributes, extra /dev
// entries, the package directory's files, the fake system tools, the
// management controller with its flash store and the USB disks. The RAID
// controllers are not here: the stand-in storelib reads its own scenario.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "FlashStoreSim.h"
#include "NvmeSim.h"

namespace simscenario {

/// One entry of the package directory the program runs in.
struct PackageFile {
    enum Kind { Copy, Text, Bytes, Directory, Fifo, Link };
    std::string dest;  ///< relative to the package directory
    Kind kind = Text;
    /// Copy: source path (absolute or relative to the scenario); Text:
    /// content; Link: the link's target, as it stands
    std::string value;
    size_t bytes = 0;   ///< Bytes: length of the generated content (patternBytes)
};

/// A folder of the package (or the package directory itself, ".") that the
/// program finds on a file system of its own: full (`fullfs` lines), or
/// with room to write (`tmpfs` lines).
struct FullDirectory {
    std::string dir;
    bool full = true;
};

/// An entry another user planted in the program's /tmp before it starts
/// (`tmp-link`, `tmp-dir` lines).
struct TmpEntry {
    std::string name;    ///< below /tmp, one plain name
    bool link = false;   ///< a link to the package's `target`, else a directory
    std::string target;  ///< link: a path inside the package
    unsigned owner = 0;  ///< directory: its owner and group
};

/// Another user's process that plants a link in the program's /tmp and
/// removes it again, over and over, while the program runs (`tmp-race`).
struct TmpRace {
    std::string name;      ///< below /tmp, one plain name
    std::string target;    ///< a path inside the package
    unsigned owner = 1000; ///< the user the process runs as
};

/// A command found first on PATH: logs its arguments, prints, exits.
struct FakeTool {
    std::string name;
    int exitCode = 0;
    std::string output;
};

/// A /dev entry with no controller behind it (a namespace node, nvme100...).
struct ExtraNode {
    std::string name;
    bool directory = false;
};

/// The management controller's answer to one (network function, command).
struct BmcAnswer {
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    uint8_t completionCode = 0;
    std::string data;  ///< reply data after the completion code
};

/// What happens to one send to the management controller, in order.
struct BmcStep {
    enum Kind { Answer, Silent, FailSend };
    Kind kind = Answer;
    bool reply = false;  ///< Answer: this reply instead of the table's
    uint8_t completionCode = 0;
    std::string data;
    bool stale = false;  ///< a late reply to the previous message id comes first
    int sendErrno = 0;   ///< FailSend
};

/// A management controller behind an OpenIPMI node (`bmc` lines).
struct BmcConfig {
    std::string node;  ///< the /dev entry; empty: no controller
    std::vector<BmcAnswer> answers;
    std::vector<BmcStep> steps;
};

/// A file put into a USB disk's image (`usb-file`).
struct UsbFileConfig {
    std::string path;  ///< inside the image, from "/"
    PackageFile::Kind kind = PackageFile::Text;
    std::string value;
    size_t bytes = 0;
};

/// A USB disk present when the program starts (`usb-disk`).
struct UsbDiskConfig {
    std::string name;   ///< its image is usb/NAME.img in the work directory
    std::string label;  ///< default: the name
    unsigned fatBits = 0;        ///< 0: mkfs.vfat chooses (from=: not made)
    unsigned sectorSize = 512;
    unsigned long long bytes = 0;  ///< 0: 1 MiB, or what the FAT variant needs
    std::string from;   ///< an image to copy instead of making one
    bool partitioned = false;
    bool hasAddress = false;
    int host = 0, channel = 0, id = 0, lun = 0;
    std::string sdName, sgName;  ///< empty: the lowest free
    bool sgNode = true;
    bool emulated = true;
    std::vector<UsbFileConfig> files;
};

/// An SG node without a disk (`usb-sg`).
struct UsbSgConfig {
    std::string name;
    int host = 0, channel = 0, id = 0, lun = 0;
    bool emulated = true;
};

/// An ioctl of a USB disk's node that fails (`usb-fail`).
struct UsbFaultConfig {
    std::string node;  ///< "sg0", "sdb"
    unsigned long request = 0;
    int err = 0;
};

/// Mounts of an image that fail (`usb-mount-fail`).
struct UsbMountFail {
    std::string name;    ///< the image's name before its first "." (a disk or partition name)
    unsigned count = 1;  ///< 0: every mount
};

/// A signal sent to the program once an image is mounted (`usb-mount-signal`).
struct UsbMountSignal {
    std::string name;    ///< as UsbMountFail's
    std::string signal;  ///< "TERM", "HUP", "INT" or "KILL"
    unsigned mount = 1;  ///< at the image's n-th successful mount, from 1
};

struct UsbConfig {
    std::vector<UsbDiskConfig> disks;
    std::vector<UsbSgConfig> sgNodes;
    std::vector<UsbFaultConfig> faults;
    std::vector<UsbMountFail> mountFails;
    std::vector<UsbMountSignal> mountSignals;
};

/// What chosen attaches of a partition show the host (`store-disk-fault`).
struct StoreDiskFault {
    std::string name;
    std::string kind;  ///< "no-disk", "label" or "late"
    std::string label;
    unsigned passes = 0;
    unsigned attach = 1;
    unsigned count = 1;  ///< 0: every attach from `attach` on
};

/// The flash store's partitions as USB disks: images of static partitions
/// (`store-image`, `store-file`) and faults.
struct StoreDisksConfig {
    std::vector<UsbDiskConfig> images;  ///< name: the partition's; the disk options as usb-disk
    std::vector<StoreDiskFault> faults;
};

/// One partition of the flash store at the start (`store-slot`).
struct StoreSlot {
    bool dynamic = false;
    unsigned slot = 0;
    std::string name;
    uint32_t blocks = 0;  ///< dynamic slots: size in 32 KiB blocks
    bool attached = false;
};

/// The management controller's flash store (`store` lines); it lives in
/// the `bmc`.
struct FlashStoreConfig {
    bool present = false;
    uint8_t type = 0x00;        ///< reply byte 3 of the store-type query
    uint8_t access = 0x00;      ///< reply byte 3 of the access-state query
    uint8_t generation = 0x30;  ///< reply byte 8 of the generation query
    uint16_t handle = 0x1234;
    std::vector<StoreSlot> slots;
    unsigned refuseSessions = 0;
    uint8_t refuseCode = 0x01;
    std::vector<usbdisksim::StoreFault> faults;
    usbdisksim::CopyScript copy;  ///< `store-copy`
    usbdisksim::ZclScript zcl;    ///< `store-zcl`
    std::vector<uint8_t> zcStates;  ///< `store-zc`; empty: ready at every query
    usbdisksim::StageScript stage;     ///< `store-stage`
};

/// A rule file the host has before the run (`udev-rule`).
struct UdevRuleFile {
    std::string dir;      ///< "/etc/udev/rules.d/", "/lib/udev/rules.d/" or "/run/udev/rules.d/"
    std::string name;
    std::string content;
};

/// The host's udev tool (`udev` line): "udevadm", "udevcontrol" or "none";
/// the host's own rule files.
struct UdevConfig {
    std::string tool = "udevadm";
    std::vector<UdevRuleFile> hostRules;
};

struct Scenario {
    std::vector<nvmesim::ControllerConfig> controllers;
    std::vector<ExtraNode> nodes;
    std::vector<PackageFile> files;
    std::vector<FullDirectory> fullDirs;
    std::vector<TmpEntry> tmpEntries;
    std::vector<TmpRace> tmpRaces;
    std::vector<FakeTool> tools;  ///< on top of defaultTools(), same name replaces
    std::vector<std::pair<std::string, std::string>> env;  ///< extra environment of the program
    unsigned clockSpeed = 0;  ///< `clock speed=N`: the program's clock runs N times faster; 0 real time
    BmcConfig bmc;
    UsbConfig usb;
    FlashStoreConfig store;
    UdevConfig udev;
    bool udevGiven = false;  ///< a `udev` line was given
    StoreDisksConfig storeDisks;
    std::string rawSysfs;  ///< umockdev records given in the scenario as they stand
    std::string baseDir;   ///< directory relative sources are taken from

    /// umockdev text of every sysfs device: the generated records of each
    /// controller, then the raw ones.
    std::string sysfsText() const;
};

/// Parses scenario text; false with "line N: ..." in `error` on a mistake.
bool parseScenario(const std::string& text, Scenario& out, std::string& error);
/// Reads and parses a scenario file; relative sources are taken beside it.
bool loadScenario(const std::string& path, Scenario& out, std::string& error);

/// The tools every simulated server fakes: module and package tools that
/// must never touch the machine.
std::vector<FakeTool> defaultTools();

/// Deterministic content for generated files (`file DEST bytes=N`).
std::string patternBytes(size_t count);

/// Writes the sysfs part of umockdev text as plain files under root (root/sys/...,
/// class and bus links, root/dev entries for N: lines), for tests that read
/// sysfs through os::files() instead of umockdev.
bool writeSysfsTree(const std::string& umockdevText, const std::string& root, std::string& error);

}  // namespace simscenario
