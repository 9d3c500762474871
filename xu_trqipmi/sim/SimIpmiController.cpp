/*
 * Plays the IPMI driver for a set of clients, each with its own queue of replies. A send is
 * checked, matched with a step (the scripted ones first, then the step source), logged, and
 * answered by the step's own reply or by the handler for its netfn and command; the answer waits
 * in the sender's queue until receive takes it. One mutex guards the handlers, steps, clients and
 * log. It is released while a step source or handler runs, so state read before such a call has to
 * be looked up again after it.
 */
#include "SimIpmiController.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace ipmisim {

namespace {
constexpr uint8_t kInvalidCommand = 0xC1;
// The shortest address that send and receive accept.
constexpr unsigned kSystemInterfaceAddrLen = sizeof(struct ipmi_system_interface_addr);
}  // namespace

// A step with its own reply keeps send from calling the handler, so the command has no effect
// there.
Step Step::answer(uint8_t completionCode, Bytes data) {
    Step step;
    step.reply = Reply{completionCode, std::move(data)};
    return step;
}

Step Step::silent() {
    Step step;
    step.kind = Kind::Silent;
    return step;
}

// err is a positive errno; send logs it as it is and returns it negated.
Step Step::failSend(int err) {
    Step step;
    step.kind = Kind::FailSend;
    step.sendErrno = err;
    return step;
}

SimIpmiController::SimIpmiController() = default;

void SimIpmiController::setHandler(uint8_t netfn, uint8_t cmd, Handler handler) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_handlers[{netfn, cmd}] = std::move(handler);
}

// A call already running is not disturbed, because answer works on its own copy of the handler.
void SimIpmiController::removeHandler(uint8_t netfn, uint8_t cmd) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_handlers.erase({netfn, cmd});
}

void SimIpmiController::script(Step step) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_steps.push_back(std::move(step));
}

// The lock is taken once per step, so steps scripted from another thread can land in between.
void SimIpmiController::script(std::initializer_list<Step> steps) {
    for (const Step& step : steps) script(step);
}

void SimIpmiController::scriptCompletionCodes(std::initializer_list<uint8_t> codes) {
    for (uint8_t code : codes) script(Step::answer(code));
}

// Asked only when no scripted step is queued; a source that returns no step leaves the request to
// its handler.
void SimIpmiController::setStepSource(StepSource source) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stepSource = std::move(source);
}

std::vector<Request> SimIpmiController::requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

// requests() takes the lock itself, and the mutex is not recursive, so this must not hold it.
// Silent requests count as accepted, since their send succeeded.
std::vector<Request> SimIpmiController::accepted() const {
    std::vector<Request> all = requests();
    std::vector<Request> ok;
    std::copy_if(all.begin(), all.end(), std::back_inserter(ok),
                 [](const Request& r) { return r.sendErrno == 0; });
    return ok;
}

void SimIpmiController::clearRequests() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.clear();
    m_waits.clear();
}

int SimIpmiController::openClient() {
    std::lock_guard<std::mutex> guard(m_lock);
    int id = m_nextClient++;
    m_clients[id] = Client{};
    return id;
}

// Replies still queued for the client go with it; an unknown id is ignored.
void SimIpmiController::closeClient(int client) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clients.erase(client);
}

bool SimIpmiController::isOpen(int client) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clients.count(client) != 0;
}

size_t SimIpmiController::openClients() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clients.size();
}

Reply SimIpmiController::answer(const Request& request) {
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_handlers.find({request.netfn, request.cmd});
        if (it == m_handlers.end()) return Reply{kInvalidCommand, {}};
        handler = it->second;
    }
    // Outside the lock, so a handler may script or install further handlers.
    return handler(request);
}

SimIpmiController::Message SimIpmiController::makeMessage(const Request& request,
                                                          const Reply& reply, long msgid,
                                                          unsigned waits) {
    // A response carries the request's netfn with the lowest bit set, so 0x2e is answered as 0x2f.
    Message message{msgid, static_cast<uint8_t>(request.netfn | 1), request.cmd,
                    request.lun, {}, waits};
    message.data.reserve(reply.data.size() + 1);
    // The completion code leads the data, so three bytes of reply data make a four-byte message.
    message.data.push_back(reply.completionCode);
    message.data.insert(message.data.end(), reply.data.begin(), reply.data.end());
    return message;
}

// Returns 0 or a negative errno. Failed sends are logged too, with their errno, but reach no
// handler and queue nothing.
int SimIpmiController::send(int client, const struct ipmi_req& req) {
    Request request;
    request.client = client;
    request.msgid = req.msgid;
    request.addrLen = req.addr_len;
    request.netfn = req.msg.netfn;
    request.cmd = req.msg.cmd;

    // The driver's own checks of the address and message come first.
    int err = 0;
    if (req.addr == nullptr || req.addr_len < kSystemInterfaceAddrLen ||
        req.addr_len > sizeof(struct ipmi_addr)) {
        err = EINVAL;
    } else {
        struct ipmi_system_interface_addr addr;
        // Copied out, because the caller's buffer may not be aligned for this struct.
        std::memcpy(&addr, req.addr, sizeof addr);
        request.addrType = addr.addr_type;
        request.channel = addr.channel;
        request.lun = addr.lun;
        if (addr.addr_type != IPMI_SYSTEM_INTERFACE_ADDR_TYPE ||
            addr.channel != IPMI_BMC_CHANNEL || addr.lun > 3)
            err = EINVAL;
    }
    // The first failed check decides the errno, and the data is copied only once all have passed,
    // so a refused request is logged without data.
    if (err == 0 && req.msg.data_len > IPMI_MAX_MSG_LENGTH) err = EMSGSIZE;
    if (err == 0 && req.msg.data_len > 0 && req.msg.data == nullptr) err = EFAULT;
    if (err == 0) request.data.assign(req.msg.data, req.msg.data + req.msg.data_len);

    Step step;
    bool scripted = false;
    StepSource source;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // An unknown client overrides any earlier error. With an error set no step is taken, so
        // the script stays in place for the next good request.
        if (m_clients.count(client) == 0) err = EBADF;
        if (err == 0 && !m_steps.empty()) {
            step = std::move(m_steps.front());
            m_steps.pop_front();
            scripted = true;
        }
        if (err == 0 && !scripted) source = m_stepSource;
    }
    // Called without the lock, so the source may itself use the controller.
    if (source) {
        std::optional<Step> chosen = source(request);
        if (chosen) step = std::move(*chosen);
    }
    size_t index;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A scripted failure becomes an ordinary error before the request is logged, and the
        // handler is never run.
        if (err == 0 && step.kind == Step::Kind::FailSend) err = step.sendErrno;
        request.sendErrno = err;
        m_requests.push_back(request);
        index = m_requests.size() - 1;
        if (err != 0) return -err;
    }
    // The request is logged but its handler is not called, so a silent command also changes
    // nothing.
    if (step.kind == Step::Kind::Silent) return 0;

    Reply reply = step.reply ? *step.reply : answer(request);

    std::lock_guard<std::mutex> guard(m_lock);
    // The log may have been cleared while the lock was free; the check keeps the write inside it.
    if (index < m_requests.size()) m_requests[index].completionCode = reply.completionCode;
    auto it = m_clients.find(client);
    if (it == m_clients.end()) return 0;  // closed meanwhile: the reply is lost
    Client& c = it->second;
    // The stale reply goes in front with the previous message id: a request with id 7 is preceded
    // by an answer to 6, ready at once.
    if (step.stale) c.queue.push_back(makeMessage(request, *step.stale, request.msgid - 1, 0));
    c.queue.push_back(makeMessage(request, reply, request.msgid, step.delayWaits));
    // Added up, so failures left over from earlier steps still happen.
    c.pollFailures += step.pollFailures;
    c.receiveFailures += step.receiveFailures;
    return 0;
}

int SimIpmiController::receive(int client, struct ipmi_recv& recv, bool truncate) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_clients.find(client);
    if (it == m_clients.end()) return -EBADF;
    Client& c = it->second;
    // A scripted failure uses up one count and leaves the queue alone, so the reply can still be
    // read afterwards.
    if (c.receiveFailures > 0) {
        --c.receiveFailures;
        return -EIO;
    }
    // Only the head counts: a delayed reply holds back those behind it, even if they are ready.
    if (c.queue.empty() || c.queue.front().waitsLeft > 0) return -EAGAIN;
    Message& message = c.queue.front();
    if (recv.addr == nullptr || recv.addr_len < kSystemInterfaceAddrLen) return -EINVAL;

    struct ipmi_system_interface_addr from;
    std::memset(&from, 0, sizeof from);
    from.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    from.channel = IPMI_BMC_CHANNEL;
    from.lun = message.lun;
    std::memcpy(recv.addr, &from, sizeof from);
    recv.addr_len = sizeof from;
    recv.recv_type = IPMI_RESPONSE_RECV_TYPE;
    recv.msgid = message.msgid;
    recv.msg.netfn = message.netfn;
    recv.msg.cmd = message.cmd;

    int result = 0;
    size_t length = message.data.size();
    if (length > recv.msg.data_len) {
        if (!truncate) return -EMSGSIZE;  // left queued, as the driver does
        // With truncate the part that fits is delivered and the rest is lost, yet the result is
        // still -EMSGSIZE: ten bytes into room for four gives four.
        result = -EMSGSIZE;
        length = recv.msg.data_len;
    }
    if (length > 0 && recv.msg.data == nullptr) return -EFAULT;
    if (length > 0) std::memcpy(recv.msg.data, message.data.data(), length);
    recv.msg.data_len = static_cast<unsigned short>(length);
    // Comes last, since message refers to the queue's head and is gone after this.
    c.queue.pop_front();
    return result;
}

Received SimIpmiController::receive(int client, size_t room, bool truncate) {
    Bytes buffer(room);
    struct ipmi_system_interface_addr addr;
    struct ipmi_recv recv;
    std::memset(&recv, 0, sizeof recv);
    recv.addr = reinterpret_cast<unsigned char*>(&addr);
    recv.addr_len = sizeof addr;
    recv.msg.data = buffer.data();
    recv.msg.data_len = static_cast<unsigned short>(room);

    Received out;
    out.result = receive(client, recv, truncate);
    // A message that is too long also fills in the id, netfn and command, so they are passed on
    // along with the error.
    if (out.result == 0 || out.result == -EMSGSIZE) {
        out.msgid = recv.msgid;
        out.netfn = recv.msg.netfn;
        out.cmd = recv.msg.cmd;
        out.data.assign(buffer.begin(), buffer.begin() + recv.msg.data_len);
    }
    return out;
}

size_t SimIpmiController::readyReplies() const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t ready = 0;
    for (const auto& entry : m_clients)
        for (const Message& message : entry.second.queue) {
            // Later messages cannot be read before this one: waits of 0, 0, 2, 0 count as two
            // ready.
            if (message.waitsLeft > 0) break;
            ++ready;
        }
    return ready;
}

std::string SimIpmiController::endState() const {
    std::vector<Request> all = requests();
    std::string out;
    char buf[96];
    for (size_t i = 0; i < all.size(); ++i) {
        const Request& r = all[i];
        std::snprintf(buf, sizeof buf, "ipmi #%zu client=%d msgid=%ld netfn=0x%x cmd=0x%x data=", i + 1, r.client,
                      r.msgid, r.netfn, r.cmd);
        out += buf;
        // Appended byte by byte, so the length of the data is not limited by buf.
        for (size_t j = 0; j < r.data.size(); ++j) {
            std::snprintf(buf, sizeof buf, "%s%02x", j == 0 ? "" : ",", r.data[j]);
            out += buf;
        }
        if (r.sendErrno != 0)
            std::snprintf(buf, sizeof buf, " -> errno=%s\n", strerrorname_np(r.sendErrno));
        else if (r.completionCode < 0)
            std::snprintf(buf, sizeof buf, " -> silent\n");
        else
            std::snprintf(buf, sizeof buf, " -> cc=0x%x\n", r.completionCode);
        out += buf;
    }
    return out + "ipmi requests=" + std::to_string(all.size()) + "\n";
}

bool SimIpmiController::readable(int client) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_clients.find(client);
    if (it == m_clients.end()) return false;
    const Client& c = it->second;
    // A scripted receive failure also makes the client readable, so that the caller goes on to
    // receive and meets the error.
    return c.receiveFailures > 0 || (!c.queue.empty() && c.queue.front().waitsLeft == 0);
}

// Counts down the head only. A reply delayed by two waits becomes readable after two calls, and a
// delayed one behind it starts counting once the head is taken.
void SimIpmiController::emptyWait(int client) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_clients.find(client);
    if (it == m_clients.end() || it->second.queue.empty()) return;
    Message& head = it->second.queue.front();
    if (head.waitsLeft > 0) --head.waitsLeft;
}

// Each call that returns true uses up one scripted failure.
bool SimIpmiController::takePollFailure(int client) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_clients.find(client);
    if (it == m_clients.end() || it->second.pollFailures == 0) return false;
    --it->second.pollFailures;
    return true;
}

std::vector<int> SimIpmiController::waits() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waits;
}

void SimIpmiController::recordWait(int timeoutMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waits.push_back(timeoutMs);
}

}  // namespace ipmisim
