// The simulated management controller behind a umockdev testbed's /dev
// node: the OpenIPMI ioctls of every open file reach the controller, and the
// node is a PTY whose slave side is readable exactly while replies wait, so
// poll() and select() on it behave as on the driver's device.
#pragma once

#include "SimIpmiController.h"

#include <umockdev.h>

#include <map>
#include <mutex>
#include <string>

namespace ipmisim {

class UmockdevIpmiNode {
public:
    explicit UmockdevIpmiNode(SimIpmiController& controller);
    ~UmockdevIpmiNode();
    UmockdevIpmiNode(const UmockdevIpmiNode&) = delete;
    UmockdevIpmiNode& operator=(const UmockdevIpmiNode&) = delete;

    /// Answers the ioctls of devnode ("/dev/ipmi0"), which the testbed must
    /// hold as a PTY (an "N:" record without content); false with a reason.
    bool attach(UMockdevTestbed* testbed, const std::string& devnode, std::string& error);

private:
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
    static void onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);

    int clientOf(UMockdevIoctlClient* client);
    int send(int id, UMockdevIoctlData* arg);
    int receive(int id, UMockdevIoctlData* arg, bool truncate);
    /// Makes the PTY hold one byte per reply waiting.
    void signalReadiness();

    SimIpmiController& m_controller;
    UMockdevIoctlBase* m_handler = nullptr;
    int m_master = -1;  // the testbed's
    int m_slave = -1;   // our own reading side, to take bytes back
    std::mutex m_lock;
    std::map<UMockdevIoctlClient*, int> m_clients;
    size_t m_signalled = 0;
};

}  // namespace ipmisim
