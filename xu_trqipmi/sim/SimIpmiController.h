// A simulated management controller behind the OpenIPMI driver. It takes
// the driver's send and receive requests (struct ipmi_req / ipmi_recv of
// <linux/ipmi.h>) from any number of open files, answers each request from a
// table of (network function, command) handlers, and can be scripted per send
// to fail, stay silent, delay, answer with any completion code, answer too
// long, or let a late reply to an earlier message arrive first.
//
// The controller knows nothing of how it is reached: the in-process device
// (SimIpmiDevice) and an ioctl handler on a mocked /dev/ipmi0 both drive it
// through the same calls. Thread-safe.
#pragma once

#include <linux/ipmi.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ipmisim {

using Bytes = std::vector<uint8_t>;

/// One send as the driver received it (also the refused ones).
struct Request {
    int client = 0;            ///< which open file sent it
    long msgid = 0;
    unsigned addrLen = 0;      ///< address length the sender gave
    int addrType = 0;          ///< system-interface address as sent
    int channel = 0;
    uint8_t lun = 0;
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    Bytes data;                ///< the request data field
    int sendErrno = 0;         ///< 0 when the send was accepted
    int completionCode = -1;   ///< of the reply queued for it; -1 none (silent, refused)
};

/// A controller answer: completion code, then the reply data after it.
struct Reply {
    uint8_t completionCode = 0;
    Bytes data;
};

/// Answers one request of a (network function, command) pair.
using Handler = std::function<Reply(const Request&)>;

/// What happens to one send; steps are used one per send, in order, and a
/// send without a step is answered by its handler.
struct Step {
    enum class Kind { Answer, Silent, FailSend };
    Kind kind = Kind::Answer;
    int sendErrno = EIO;          ///< FailSend: the send fails with this errno
    std::optional<Reply> reply;   ///< Answer: this reply instead of the handler's
    std::optional<Reply> stale;   ///< a late reply (to the previous message id) arrives first
    unsigned delayWaits = 0;      ///< empty waits before the reply becomes readable
    unsigned pollFailures = 0;    ///< waits that fail (EINTR) before anything else
    unsigned receiveFailures = 0; ///< receives that fail (EIO) although readable

    static Step answer(uint8_t completionCode, Bytes data = {});
    static Step silent();
    static Step failSend(int err = EIO);
};

/// Chooses the step of a send that the script holds none for; nothing lets
/// the handler answer. Called outside the controller's lock.
using StepSource = std::function<std::optional<Step>(const Request&)>;

/// What a receive produced, decoded (for tests and other front ends).
struct Received {
    int result = 0;   ///< 0, or -errno as the driver reports it
    long msgid = 0;
    uint8_t netfn = 0;
    uint8_t cmd = 0;
    Bytes data;       ///< completion code first, cut to the caller's room
};

class SimIpmiController {
public:
    SimIpmiController();

    /// Installs (or replaces) the handler of one (network function, command).
    void setHandler(uint8_t netfn, uint8_t cmd, Handler handler);
    /// Removes a handler; that command is then answered 0xC1 (invalid command).
    void removeHandler(uint8_t netfn, uint8_t cmd);

    /// Appends steps for the next sends.
    void script(Step step);
    void script(std::initializer_list<Step> steps);
    /// Shorthand: the next sends are answered with these completion codes.
    void scriptCompletionCodes(std::initializer_list<uint8_t> codes);
    /// Lets source choose the steps the script leaves open (replaces any
    /// earlier source; an empty one removes it).
    void setStepSource(StepSource source);

    /// Every send so far, in order.
    std::vector<Request> requests() const;
    /// Accepted sends only.
    std::vector<Request> accepted() const;
    void clearRequests();
    /// One line per send ("ipmi #N client=C msgid=M netfn=0x30 cmd=0xad
    /// data=00,00 -> cc=0x0", "-> silent" or "-> errno=EIO"), then the count.
    std::string endState() const;

    // --- the driver side, used by the front ends --------------------------
    /// A new open file; returns its client id.
    int openClient();
    void closeClient(int client);
    bool isOpen(int client) const;
    size_t openClients() const;

    /// IPMICTL_SEND_COMMAND: 0 or -errno.
    int send(int client, const struct ipmi_req& req);
    /// IPMICTL_RECEIVE_MSG(_TRUNC): 0 or -errno, filling req as the driver does
    /// (address, message id, network function, command, data and lengths).
    int receive(int client, struct ipmi_recv& recv, bool truncate);
    /// The same, decoded: room is the caller's data buffer size.
    Received receive(int client, size_t room, bool truncate = true);

    /// Whether a reply is readable for the client now.
    bool readable(int client) const;
    /// Replies readable now, over all clients.
    size_t readyReplies() const;
    /// A wait that found nothing readable: counts down delayed replies.
    void emptyWait(int client);
    /// A wait is about to begin: true when it is scripted to fail.
    bool takePollFailure(int client);

    /// Waits the clients made so far (timeouts in milliseconds, in order).
    std::vector<int> waits() const;
    void recordWait(int timeoutMs);

private:
    struct Message {
        long msgid;
        uint8_t netfn;
        uint8_t cmd;
        uint8_t lun;
        Bytes data;            // completion code first
        unsigned waitsLeft;
    };
    struct Client {
        std::deque<Message> queue;
        unsigned pollFailures = 0;
        unsigned receiveFailures = 0;
    };

    Reply answer(const Request& request);
    static Message makeMessage(const Request& request, const Reply& reply,
                               long msgid, unsigned waits);

    mutable std::mutex m_lock;
    std::map<std::pair<uint8_t, uint8_t>, Handler> m_handlers;
    std::deque<Step> m_steps;
    StepSource m_stepSource;
    std::map<int, Client> m_clients;
    int m_nextClient = 1;
    std::vector<Request> m_requests;
    std::vector<int> m_waits;
};

}  // namespace ipmisim
