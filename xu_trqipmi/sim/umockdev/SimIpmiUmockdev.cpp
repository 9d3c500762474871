/*
 * Carries the ioctls that a program under umockdev makes on a device node over to the controller.
 * umockdev signals drive it: a connecting client gets a controller client id, an ioctl has its
 * argument blocks fetched, handled and completed, and a vanished client is closed. After an ioctl
 * or a vanished client, signalReadiness() matches the bytes waiting in the PTY to the replies
 * waiting in the controller, so the program's poll() sees them. attach() has to succeed first.
 * m_lock guards the client map and the byte count.
 */
#include "SimIpmiUmockdev.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace ipmisim {

namespace {

// Releases a resolved block when it goes out of scope.
struct Resolved {
    UMockdevIoctlData* data = nullptr;
    ~Resolved() {
        if (data != nullptr) umockdev_ioctl_data_unref(data);
    }
};

// out must still be empty, since a block it already held would be overwritten without being
// released. The error text is dropped; callers turn false into -EFAULT.
bool resolve(UMockdevIoctlData* block, size_t offset, size_t length, Resolved& out) {
    GError* error = nullptr;
    out.data = umockdev_ioctl_data_resolve(block, offset, length, &error);
    g_clear_error(&error);
    return out.data != nullptr;
}

}  // namespace

UmockdevIpmiNode::UmockdevIpmiNode(SimIpmiController& controller) : m_controller(controller) {}

// m_master belongs to the testbed, so only the handler reference and the slave descriptor opened
// in attach() are given back.
UmockdevIpmiNode::~UmockdevIpmiNode() {
    if (m_handler != nullptr) g_object_unref(m_handler);
    if (m_slave >= 0) ::close(m_slave);
}

bool UmockdevIpmiNode::attach(UMockdevTestbed* testbed, const std::string& devnode, std::string& error) {
    m_master = umockdev_testbed_get_dev_fd(testbed, devnode.c_str());
    if (m_master < 0) {
        error = devnode + " is no PTY node of the testbed";
        return false;
    }
    // Raw mode: every byte is readable at once and nothing is echoed.
    struct termios raw;
    if (::tcgetattr(m_master, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(m_master, TCSANOW, &raw);
    }
    const char* slave = ::ptsname(m_master);
    // O_NONBLOCK keeps the read in signalReadiness() from hanging when the PTY is empty, and
    // O_NOCTTY keeps the PTY from becoming the controlling terminal of the process.
    m_slave = slave != nullptr ? ::open(slave, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (m_slave < 0) {
        error = devnode + ": the PTY's slave side does not open";
        return false;
    }
    m_handler = umockdev_ioctl_base_new();
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(onIoctl), this);
    g_signal_connect(m_handler, "client-connected", G_CALLBACK(onConnected), this);
    g_signal_connect(m_handler, "client-vanished", G_CALLBACK(onVanished), this);
    GError* gerror = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), m_handler, &gerror)) {
        error = std::string("attach ioctl: ") + gerror->message;
        g_clear_error(&gerror);
        return false;
    }
    return true;
}

// Finds or creates the id, so it does not matter whether onConnected() or the first ioctl comes
// first for a client.
int UmockdevIpmiNode::clientOf(UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_clients.find(client);
    if (it != m_clients.end()) return it->second;
    int id = m_controller.openClient();
    m_clients[client] = id;
    return id;
}

void UmockdevIpmiNode::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<UmockdevIpmiNode*>(self)->clientOf(client);
}

void UmockdevIpmiNode::onVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<UmockdevIpmiNode*>(self);
    int id = 0;
    {
        // The lock ends with this block because signalReadiness() takes it again and std::mutex is
        // not recursive.
        std::lock_guard<std::mutex> guard(node->m_lock);
        auto it = node->m_clients.find(client);
        if (it == node->m_clients.end()) return;
        id = it->second;
        node->m_clients.erase(it);
    }
    node->m_controller.closeClient(id);
    node->signalReadiness();
}

int UmockdevIpmiNode::send(int id, UMockdevIoctlData* arg) {
    Resolved block;
    if (!resolve(arg, 0, sizeof(struct ipmi_req), block)) return -EFAULT;
    struct ipmi_req req;
    std::memcpy(&req, block.data->data, sizeof req);
    // The pointers inside name the program's memory: bring what they point at over.
    Resolved addr, data;
    if (req.addr != nullptr && req.addr_len > 0 && req.addr_len <= sizeof(struct ipmi_addr)) {
        // Follows the pointer stored at this offset of the program's block. Only the local req is
        // then pointed at the fetched copy.
        if (!resolve(block.data, offsetof(struct ipmi_req, addr), req.addr_len, addr)) return -EFAULT;
        req.addr = addr.data->data;
    }
    if (req.msg.data != nullptr && req.msg.data_len > 0 && req.msg.data_len <= IPMI_MAX_MSG_LENGTH) {
        size_t at = offsetof(struct ipmi_req, msg) + offsetof(struct ipmi_msg, data);
        if (!resolve(block.data, at, req.msg.data_len, data)) return -EFAULT;
        req.msg.data = data.data->data;
    }
    return m_controller.send(id, req);
}

int UmockdevIpmiNode::receive(int id, UMockdevIoctlData* arg, bool truncate) {
    Resolved block;
    if (!resolve(arg, 0, sizeof(struct ipmi_recv), block)) return -EFAULT;
    auto* user = reinterpret_cast<struct ipmi_recv*>(block.data->data);
    struct ipmi_recv recv;
    std::memcpy(&recv, user, sizeof recv);
    Resolved addr, data;
    if (recv.addr != nullptr && recv.addr_len > 0) {
        if (!resolve(block.data, offsetof(struct ipmi_recv, addr), recv.addr_len, addr)) return -EFAULT;
        // The controller writes the address and data straight into these fetched blocks, so only
        // the plain fields are copied back below.
        recv.addr = addr.data->data;
    }
    if (recv.msg.data != nullptr && recv.msg.data_len > 0) {
        size_t at = offsetof(struct ipmi_recv, msg) + offsetof(struct ipmi_msg, data);
        if (!resolve(block.data, at, recv.msg.data_len, data)) return -EFAULT;
        recv.msg.data = data.data->data;
    }
    int result = m_controller.receive(id, recv, truncate);
    // Write the fields back, keeping the program's own pointers.
    user->recv_type = recv.recv_type;
    // These copies do not depend on result, so what the controller filled in before an error
    // reaches the program as well.
    user->addr_len = recv.addr_len;
    user->msgid = recv.msgid;
    user->msg.netfn = recv.msg.netfn;
    user->msg.cmd = recv.msg.cmd;
    user->msg.data_len = recv.msg.data_len;
    return result;
}

gboolean UmockdevIpmiNode::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* node = static_cast<UmockdevIpmiNode*>(self);
    const int id = node->clientOf(client);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    int result;
    if (request == IPMICTL_SEND_COMMAND)
        result = node->send(id, arg);
    else if (request == IPMICTL_RECEIVE_MSG_TRUNC || request == IPMICTL_RECEIVE_MSG)
        result = node->receive(id, arg, request == IPMICTL_RECEIVE_MSG_TRUNC);
    else if (request == IPMICTL_SET_GETS_EVENTS_CMD || request == IPMICTL_SET_MY_ADDRESS_CMD)
        result = 0;  // accepted; the controller sends no events
    else
        result = -ENOTTY;
    // Done before the ioctl completes, so the PTY already matches the waiting replies when the
    // program's call returns and it polls next.
    node->signalReadiness();
    umockdev_ioctl_client_complete(client, result < 0 ? -1 : 0, result < 0 ? -result : 0);
    return TRUE;
}

// Bytes written to the master become readable on the slave, and reading them from m_slave takes
// them back. With 70 replies ready and none signalled, full writes take two rounds, 64 and then 6
// bytes; if 69 are ready at the next call, one byte is read back.
void UmockdevIpmiNode::signalReadiness() {
    std::lock_guard<std::mutex> guard(m_lock);
    const size_t ready = m_controller.readyReplies();
    char bytes[64];
    std::memset(bytes, 'r', sizeof bytes);
    while (m_signalled < ready) {
        size_t n = std::min(sizeof bytes, ready - m_signalled);
        ssize_t wrote = ::write(m_master, bytes, n);
        if (wrote <= 0) return;
        m_signalled += static_cast<size_t>(wrote);
    }
    while (m_signalled > ready) {
        size_t n = std::min(sizeof bytes, m_signalled - ready);
        ssize_t got = ::read(m_slave, bytes, n);
        if (got <= 0) return;
        m_signalled -= static_cast<size_t>(got);
    }
}

}  // namespace ipmisim
