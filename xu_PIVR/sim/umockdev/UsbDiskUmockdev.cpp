/*
 * Mirrors the nodes of a UsbDisks into a umockdev testbed. The start method adds the existing
 * nodes first and registers the object as observer last; from then on nodeAdded and nodeRemoved
 * keep /dev and sysfs in step, both deriving the sysfs path from the same NodeInfo. Ioctls on the
 * mocked nodes arrive at onIoctl through one shared handler object and go on to UsbDisks::ioctl by
 * device name. A failure during start goes to its caller, while a later one is kept under a mutex
 * for lastError.
 */
#include "UsbDiskUmockdev.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace usbdisksim {
namespace {

/// Where the node's device sits in sysfs (without "/sys").
std::string sysfsPath(const NodeInfo& n) {
    // For host 1, channel 0, id 0, lun 0 and the disk sda this gives
    // /devices/platform/usb-storage/host1/target1:0:0/1:0:0:0/block/sda.
    const ScsiAddress& a = n.address;
    const std::string h = std::to_string(a.host), target = h + ":" + std::to_string(a.channel) + ":" + std::to_string(a.id);
    const std::string device = "/devices/platform/usb-storage/host" + h + "/target" + target + "/" + target + ":" +
                               std::to_string(a.lun);
    switch (n.kind) {
    case NodeKind::Sg: return device + "/scsi_generic/" + n.name;
    case NodeKind::Disk: return device + "/block/" + n.name;
    // A partition sits below its disk, whose name is found by dropping one character (sda1 gives
    // sda), so the partition number must be a single digit.
    case NodeKind::Partition: return device + "/block/" + n.name.substr(0, n.name.size() - 1) + "/" + n.name;
    }
    return device;
}

std::string sysfsRecord(const NodeInfo& n) {
    std::string r = "P: " + sysfsPath(n) + "\nE: SUBSYSTEM=" + (n.kind == NodeKind::Sg ? "scsi_generic" : "block") +
                    "\nE: DEVNAME=/dev/" + n.name + "\n";
    if (n.kind == NodeKind::Disk) r += "E: DEVTYPE=disk\n";
    if (n.kind == NodeKind::Partition) r += "E: DEVTYPE=partition\n";
    return r;
}

/// The disk node of a partitioned disk: its table, then the image's bytes.
bool writeSnapshot(const NodeInfo& n, const std::string& path) {
    std::ifstream in(n.image, std::ios::binary);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!in || !out) return false;
    in.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(in.tellg());
    in.seekg(0);
    // The table needs the image size, so the size is measured before anything is written; a failed
    // tellg gives -1 and counts as 0.
    out << UsbDisks::partitionTable(n.sectorSize, static_cast<unsigned long long>(size < 0 ? 0 : size));
    // Inserting a stream buffer that yields no characters sets failbit, so an empty image makes
    // the function return false.
    out << in.rdbuf();
    return static_cast<bool>(out);
}

}  // namespace

UmockdevUsbDisks::UmockdevUsbDisks(UsbDisks& disks, UMockdevTestbed* testbed) : m_disks(disks), m_testbed(testbed) {
    // The returned string belongs to the caller: it is copied into m_root and then freed with
    // g_free.
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    m_root = root;
    g_free(root);
    m_handler = umockdev_ioctl_base_new();
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
}

UmockdevUsbDisks::~UmockdevUsbDisks() {
    // The observer is cleared before the handler is released, because add attaches m_handler to
    // every new node. The UsbDisks must therefore outlive this object.
    m_disks.setObserver(nullptr);
    g_object_unref(m_handler);
}

bool UmockdevUsbDisks::start(std::string& error) {
    ::mkdir((m_root + "/dev").c_str(), 0755);
    // The first failure ends the start without registering the observer; nodes added before it
    // stay in the testbed.
    for (const NodeInfo& n : m_disks.nodes())
        if (!add(n, error)) return false;
    m_disks.setObserver(this);
    return true;
}

std::string UmockdevUsbDisks::lastError() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

void UmockdevUsbDisks::fail(const std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the first failure is kept, so a follow-on error cannot hide the cause.
    if (m_error.empty()) m_error = error;
}

bool UmockdevUsbDisks::add(const NodeInfo& n, std::string& error) {
    // Any old entry is unlinked first: symlink fails on an existing name, and opening a leftover
    // link with trunc would empty the image behind it.
    const std::string devnode = "/dev/" + n.name, file = m_root + devnode;
    ::unlink(file.c_str());
    bool made = false;
    if (n.kind == NodeKind::Sg)
        made = static_cast<bool>(std::ofstream(file, std::ios::trunc));
    else if (n.kind == NodeKind::Disk && n.imageOffset != 0)
        made = writeSnapshot(n, file);
    else
        made = ::symlink(n.image.c_str(), file.c_str()) == 0;
    if (!made) {
        error = "cannot create " + devnode + ": " + std::strerror(errno);
        return false;
    }
    GError* gerror = nullptr;
    // The ioctl handler is attached only once the device has been added. Either call may fail, and
    // both report through the same gerror.
    if (!umockdev_testbed_add_from_string(m_testbed, sysfsRecord(n).c_str(), &gerror) ||
        !umockdev_testbed_attach_ioctl(m_testbed, devnode.c_str(), m_handler, &gerror)) {
        error = devnode + ": " + (gerror != nullptr ? gerror->message : "umockdev failed");
        g_clear_error(&gerror);
        return false;
    }
    return true;
}

void UmockdevUsbDisks::nodeAdded(const NodeInfo& node) {
    std::string error;
    if (!add(node, error)) fail(error);
}

void UmockdevUsbDisks::nodeRemoved(const NodeInfo& n) {
    const std::string devnode = "/dev/" + n.name;
    GError* gerror = nullptr;
    // A failed detach is recorded but does not stop the removal, so the sysfs device and the /dev
    // entry still go.
    if (!umockdev_testbed_detach_ioctl(m_testbed, devnode.c_str(), &gerror)) {
        fail(devnode + ": " + (gerror != nullptr ? gerror->message : "detach failed"));
        g_clear_error(&gerror);
    }
    umockdev_testbed_remove_device(m_testbed, ("/sys" + sysfsPath(n)).c_str());
    // umockdev leaves a disk's /sys/block link behind; a disk plugged in
    // again under the same name needs it gone.
    if (n.kind == NodeKind::Disk) ::unlink((m_root + "/sys/block/" + n.name).c_str());
    ::unlink((m_root + devnode).c_str());
}

// Runs on umockdev's worker thread; UsbDisks locks itself.
gboolean UmockdevUsbDisks::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<UmockdevUsbDisks*>(self);
    const std::string devnode = umockdev_ioctl_client_get_devnode(client);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // A size of 0 means there is no argument memory to fetch from the client.
    const size_t size = UsbDisks::ioctlArgSize(request);
    int err = 0;
    int result = -1;
    if (size == 0) {
        result = node->m_disks.ioctl(devnode, request, nullptr, err);
    } else {
        GError* gerror = nullptr;
        UMockdevIoctlData* arg =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, size, &gerror);
        g_clear_error(&gerror);
        // An argument that cannot be resolved is passed on as null, which leaves the result and
        // errno to UsbDisks.
        if (arg == nullptr) {
            result = node->m_disks.ioctl(devnode, request, nullptr, err);
        } else {
            result = node->m_disks.ioctl(devnode, request, arg->data, err);
            umockdev_ioctl_data_unref(arg);
        }
    }
    // Each path above ends here, so the client gets exactly one completion; TRUE then marks the
    // ioctl as handled.
    umockdev_ioctl_client_complete(client, result, err);
    return TRUE;
}

}  // namespace usbdisksim
