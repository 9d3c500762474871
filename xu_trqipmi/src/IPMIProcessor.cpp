#include "IPMIProcessor.h"

#include "OsServices.h"
#include "StopSignals.h"
#include "TRQIPMILog.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// An ioctl number encodes the size of its argument: 0x28 here is 40 bytes for ipmi_req, and 0x30
// below is 48 for ipmi_recv. A build whose structures have another layout, as with 32-bit
// pointers, stops here.
static_assert(IPMICTL_SEND_COMMAND == 0x8028690D, "OpenIPMI send request");
static_assert(IPMICTL_RECEIVE_MSG_TRUNC == 0xC030690B, "OpenIPMI truncating receive request");
static_assert(sizeof(struct ipmi_system_interface_addr) == 8, "system-interface address");

// Atomic because sessions on different threads draw ids at the same time; after 4294967295 it
// wraps to 0.
std::atomic<uint32_t> gnMsgID{1};

namespace {

const char* const kDeviceNodes[] = {"/dev/ipmi0", "/dev/ipmi/0", "/dev/ipmidev/0"};
const int kOpenPasses = 5;
// 20 s and 60 µs per receive attempt, rounded up to whole milliseconds.
const int kReplyWaitMs = 20001;
// Room for the reply data (completion code first) behind the network
// function and command bytes of the record.
const unsigned kReplyRoom = TRQIPMI_MAX_BUFFER_LENGTH - 2;

// Completion codes after which the request is not sent again.
bool isFinalCompletionCode(unsigned char code) {
    // A code outside this list, such as 0xC0 (node busy), makes ExecuteCommand send the request
    // again.
    switch (code) {
    case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06:
    case 0x08: case 0x10: case 0xC1: case 0xC2: case 0xC7: case 0xC8: case 0xC9:
    case 0xCC: case 0xCE:
        return true;
    default:
        return false;
    }
}

void appendHex(std::string& text, const unsigned char* bytes, unsigned count) {
    // Each piece takes five characters and the terminator, for example " 0x2c", so 8 bytes
    // suffice.
    char piece[8];
    for (unsigned i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, " 0x%02x", bytes[i]);
        text += piece;
    }
}

}  // namespace

void sleep_in_ms(unsigned long long ms) {
    os::clock().sleepMicros(static_cast<unsigned long>(ms * 1000ULL));
}

IPMIProcessor::IPMIProcessor() : m_fd(0) {
    TRQIPMI_INFO("Entering IPMIProcessor::IPMIProcessor()");
    TRQIPMI_INFO("Leaving IPMIProcessor::IPMIProcessor()");
}

IPMIProcessor::~IPMIProcessor() {
    TRQIPMI_INFO("Entering IPMIProcessor::~IPMIProcessor()");
    Release();
    TRQIPMI_INFO("Leaving IPMIProcessor::~IPMIProcessor()");
}

unsigned IPMIProcessor::Initialize() {
    TRQIPMI_INFO("Entering IPMIProcessor::Initialize()\n");
    bool opened = false;
    // Up to three nodes are tried in each of five passes, 15 opens at most; the first that opens
    // ends both loops.
    for (int pass = 0; pass < kOpenPasses && !opened; ++pass) {
        for (const char* node : kDeviceNodes) {
            TRQIPMI_INFO("Open IPMI device : %s", node);
            m_fd = os::deviceIo().open(node, O_RDWR);
            if (m_fd >= 0) {
                opened = true;
                break;
            }
            // Saved at once, since the logging call could change errno.
            int err = errno;
            TRQIPMI_INFO("Errno: %d, %s, open failed for device: %s", err, std::strerror(err), node);
        }
        if (!opened) {
            TRQIPMI_INFO("Can't Open any IPMI Device, retries left : %d\n", kOpenPasses - pass);
            // The pause follows every failed pass, the last included, so a host without a device
            // spends about five seconds here.
            os::clock().sleepSeconds(1);
        }
    }
    if (!opened) std::fprintf(stderr, "Can't open IPMI device\n");
    TRQIPMI_INFO("File Descriptor Value %d", m_fd);
    TRQIPMI_INFO("Leaving IPMIProcessor::Initialize()\n");
    return opened ? TRQIPMI_STATUS_SUCCESS : TRQIPMI_STATUS_TRANSPORT_FAILURE;
}

unsigned IPMIProcessor::Process(CTRQIPMICommandData& command) {
    TRQIPMI_INFO("Entering IPMIProcessor::Process()\n");
    LogIPMIResponse(command);

    struct ipmi_system_interface_addr address;
    std::memset(&address, 0, sizeof address);
    address.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    address.channel = IPMI_BMC_CHANNEL;
    address.lun = 0;

    unsigned char* request = command.GetRequestBufferData();
    unsigned char* reply = command.GetResponseBufferData(0);
    const uint32_t msgid = gnMsgID.fetch_add(1);

    struct ipmi_req req;
    std::memset(&req, 0, sizeof req);
    req.addr = reinterpret_cast<unsigned char*>(&address);
    req.addr_len = sizeof address;
    req.msgid = static_cast<long>(msgid);
    req.msg.netfn = request[0];
    req.msg.cmd = request[1];
    req.msg.data_len = static_cast<unsigned short>(command.GetRequestBufferLength() - 2);
    req.msg.data = request + 2;

    if (os::deviceIo().ioctl(m_fd, IPMICTL_SEND_COMMAND, &req) < 0) {
        reply[2] = 0x01;
        TRQIPMI_INFO("Leaving IPMIProcessor::Process()\n");
        return TRQIPMI_STATUS_TRANSPORT_FAILURE;
    }

    for (unsigned attempt = 1; attempt <= command.GetRetryCount(); ++attempt) {
        // A stop signal the caller has to act on: no more waiting for this reply.
        if (stopsignals::stopDue()) {
            TRQIPMI_INFO("Stop signal received: no longer waiting for the IPMI response\n");
            TRQIPMI_INFO("Leaving IPMIProcessor::Process()\n");
            return TRQIPMI_STATUS_TRANSPORT_FAILURE;
        }
        struct pollfd wait;
        wait.fd = m_fd;
        wait.events = POLLIN;
        wait.revents = 0;
        if (os::deviceIo().poll(&wait, 1, kReplyWaitMs) <= 0) {
            TRQIPMI_INFO("IPMI Driver Not available for Receiving IPMI Command response for  %d time\n",
                         static_cast<int>(attempt));
            sleep_in_ms(command.GetRetryInterval());
            continue;
        }

        unsigned char fromAddress[sizeof(struct ipmi_system_interface_addr)] = {};
        struct ipmi_recv recv;
        std::memset(&recv, 0, sizeof recv);
        recv.addr = fromAddress;
        recv.addr_len = sizeof fromAddress;
        recv.msg.data = reply + 2;
        recv.msg.data_len = kReplyRoom;

        bool truncated = false;
        if (os::deviceIo().ioctl(m_fd, IPMICTL_RECEIVE_MSG_TRUNC, &recv) < 0) {
            int err = errno;
            if (err != EMSGSIZE) {
                TRQIPMI_INFO("Error in ioctl IPMICTL_RECEIVE_MSG_TRUNC and last error is %d:", err);
                sleep_in_ms(command.GetRetryInterval());
                continue;
            }
            truncated = true;
        }
        if (recv.msgid != static_cast<long>(msgid)) {
            // A late reply to an earlier send, cut or not: dropped.
            TRQIPMI_INFO("Mismatch in message id for id number %d", static_cast<int>(msgid));
            continue;
        }
        reply[0] = recv.msg.netfn;
        reply[1] = recv.msg.cmd;
        if (truncated) {
            reply[2] = 0x10;
            TRQIPMI_INFO("Overurn of data and Error in ioctl IPMICTL_RECEIVE_MSG_TRUNC and last error is %d: \n",
                         EMSGSIZE);
            TRQIPMI_INFO("Leaving IPMIProcessor::Process()\n");
            return TRQIPMI_STATUS_TRANSPORT_FAILURE;
        }
        command.SetResponseBufferLength(recv.msg.data_len + 2u);
        TRQIPMI_INFO("Leaving IPMIProcessor::Process()\n");
        return TRQIPMI_STATUS_SUCCESS;
    }
    TRQIPMI_INFO("Leaving IPMIProcessor::Process()\n");
    return TRQIPMI_STATUS_TRANSPORT_FAILURE;
}

unsigned IPMIProcessor::ExecuteCommand(CTRQIPMICommandData& command) {
    TRQIPMI_INFO("Entering IPMIProcessor::ExecuteCommand()\n");
    unsigned left = command.GetRetryCount();
    const unsigned pause = command.GetRetryInterval();
    unsigned char code = 0;
    do {
        unsigned result = Process(command);
        // A transport failure ends the command at once; only a reply with a non-final code leads
        // to a resend.
        if (result != TRQIPMI_STATUS_SUCCESS) {
            TRQIPMI_INFO("Leaving IPMIProcessor::ExecuteCommand()\n");
            return result;
        }
        code = *command.GetResponseBufferData(2);
        if (isFinalCompletionCode(code)) {
            left = 0;
        } else {
            sleep_in_ms(pause);
            // Cannot wrap below 0: with a retry count of 0 Process has already failed. With 5 and
            // a code of 0xC0 each time, left runs 4, 3, 2, 1, 0 after five sends, and the result
            // is still success.
            --left;
        }
        TRQIPMI_INFO("IPMIProcessor::ExecuteCommand Got IPMI return code as %x and number of retries left are %d out of %d",
                     code, static_cast<int>(left), static_cast<int>(command.GetRetryCount()));
        LogIPMIResponse(command);
    } while (left != 0 && code != 0);
    LogIPMIResponse(command);
    TRQIPMI_INFO("Leaving IPMIProcessor::ExecuteCommand()\n");
    return TRQIPMI_STATUS_SUCCESS;
}

void IPMIProcessor::Release() {
    TRQIPMI_INFO("Entering IPMIProcessor::Release()\n");
    // Passes over the -1 left by failed opens. Resetting to 0 makes a second call, such as the
    // destructor's, do nothing.
    if (m_fd > 0) {
        os::deviceIo().close(m_fd);
        m_fd = 0;
    }
    TRQIPMI_INFO("Leaving IPMIProcessor::Release()\n");
}

// Process calls this before sending, when the reply half of the dump still shows what the record
// held earlier.
void IPMIProcessor::LogIPMIResponse(CTRQIPMICommandData& command) {
    // The lengths come from the caller's record: never dump past the buffers.
    unsigned requestLength = command.GetRequestBufferLength();
    unsigned replyLength = command.GetResponseBufferLength();
    if (requestLength > TRQIPMI_MAX_BUFFER_LENGTH) requestLength = TRQIPMI_MAX_BUFFER_LENGTH;
    if (replyLength > TRQIPMI_MAX_BUFFER_LENGTH) replyLength = TRQIPMI_MAX_BUFFER_LENGTH;

    std::string text = "\nIPMI Request : ";
    appendHex(text, command.GetRequestBufferData(), requestLength);
    text += "      IPMI Response :  ";
    appendHex(text, command.GetResponseBufferData(0), replyLength);
    text += "\n";
    TRQIPMI_INFO("%s", text.c_str());
}
