// The simulated USB disks inside a umockdev testbed: every node the disks
// have gets its /dev entry and its sysfs device (the SG nodes appear in
// /sys/class/scsi_generic), and the SG and SCSI identification ioctls on
// them reach the same UsbDisks the in-process tests use. Nodes follow the
// disks as they are plugged in and pulled, from whatever thread does it.
//
// /dev entries: an SG node is an empty file; a disk node is a link to its
// image, or, behind a partition table, a file holding the table and a copy
// of the image as it was when plugged in; the partition node links to the
// image, so what is written through a mount lands in the image.
#pragma once

#include <umockdev.h>

#include <mutex>
#include <string>

#include "UsbDisks.h"

namespace usbdisksim {

class UmockdevUsbDisks : public Observer {
public:
    UmockdevUsbDisks(UsbDisks& disks, UMockdevTestbed* testbed);
    ~UmockdevUsbDisks() override;
    UmockdevUsbDisks(const UmockdevUsbDisks&) = delete;
    UmockdevUsbDisks& operator=(const UmockdevUsbDisks&) = delete;

    /// Starts mirroring: the nodes that exist now and every later change.
    /// False with the first failure's reason.
    bool start(std::string& error);
    /// The first failure while mirroring a later change, or empty.
    std::string lastError() const;

    void nodeAdded(const NodeInfo& node) override;
    void nodeRemoved(const NodeInfo& node) override;

private:
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    bool add(const NodeInfo& node, std::string& error);
    void fail(const std::string& error);

    UsbDisks& m_disks;
    UMockdevTestbed* m_testbed;
    std::string m_root;
    UMockdevIoctlBase* m_handler = nullptr;
    mutable std::mutex m_lock;
    std::string m_error;
};

}  // namespace usbdisksim
