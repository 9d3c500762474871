/*
 * Answers the flash-store requests of a simulated IPMI controller from two tables of slots, a
 * single session and scripts set beforehand. A request passes through chooseStep, which expires an
 * idle session, counts the call and can give a scripted answer; otherwise a handler leads it to
 * carryOut, where checkRequest vets layout and session handle before the slot or update code runs.
 * This state is shared under m_lock, which the helpers that do not lock expect their caller to
 * hold. Calls to the listener are gathered as notices and made after the lock is released. The
 * update exchanges remember their progress between requests, so their steps must come in order.
 */
#include "FlashStoreSim.h"

#include "ControlFileExecutor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace usbdisksim {

using ipmisim::Bytes;
using ipmisim::Reply;
using ipmisim::Request;
using ipmisim::SimIpmiController;
using ipmisim::Step;

namespace {

const uint8_t kNetfn = 0x30;
// This command carries a sub-command in its first data byte; the four commands below it stand on
// their own and need no session.
const uint8_t kQuarnCommand = 0xA2;
const uint8_t kStoreType = 0xAD;
const uint8_t kAccessState = 0xAE;
const uint8_t kGeneration = 0xBD;
const uint8_t kZcStatus = 0xA9;

// Values of the first data byte of kQuarnCommand, as subOf returns them. They also key m_pending,
// because a status request names the command it asks about by this byte.
const uint8_t kBeginSession = 0x00;
const uint8_t kEndSession = 0x01;
const uint8_t kPartitionIndex = 0x03;
const uint8_t kPartitionInfo = 0x04;
const uint8_t kAttach = 0x05;
const uint8_t kDetach = 0x06;
const uint8_t kCreate = 0x07;
const uint8_t kDelete = 0x08;
const uint8_t kStatus = 0x0A;
const uint8_t kSecureUpdate = 0x09;
const uint8_t kSetStateFlag = 0x11;
const uint8_t kBeginSessionExtended = 0x12;
const uint8_t kStageAndUpdate = 0x26;
const uint8_t kBeginSecureUpdate = 0x20;
const uint8_t kProcessSecureUpdate = 0x22;
const uint8_t kEndSecureUpdate = 0x23;

// Completion codes of the store's refusals.
const uint8_t kFailure = 0x01;
// Given when a begin request meets a session that is still open; the running session is left as it
// was.
const uint8_t kSessionInProgress = 0x07;
const uint8_t kPartitionsAttached = 0x08;
const uint8_t kInvalidIndex = 0x0C;
const uint8_t kDeviceFull = 0x13;
// Covers a closed session, an expired one and a wrong handle alike; the violation line tells them
// apart.
const uint8_t kNoSession = 0x80;
const uint8_t kInvalidCommand = 0xC1;
const uint8_t kBadLength = 0xC7;
const uint8_t kBadField = 0xCC;

// Table selector in byte 3 of the partition-info data: 0 picks the static table, this value the
// dynamic one, and checkRequest refuses anything else.
const uint8_t kDynamicKind = 0x80;
const uint8_t kCreateMarker = 0x40;
// Exactly six characters, the width of the name field in a create request, so a partition created
// under this name compares equal without any padding to strip.
const char* const kDropBox = "SECUPD";

// The layout of one request: its data length (sub-command first) and the
// bytes that must be 0 (indexes into the data, i.e. request byte - 2).
struct Layout {
    // Accepted data lengths, without the two bytes that messages count on top. The first one is
    // the length a violation message names.
    std::vector<size_t> lengths;
    // Indexes may lie beyond the shortest accepted length; checkRequest passes over those the
    // request does not reach.
    std::vector<size_t> zeros;
};

// Gives the layout a request must have, or nothing for a sub-command that is not known. Nothing
// means unchecked, not refused: carryOut turns such a request down later with kInvalidCommand and
// records no violation.
std::optional<Layout> layoutOf(uint8_t cmd, int sub) {
    if (cmd == kStoreType || cmd == kAccessState) return Layout{{2}, {0, 1}};
    if (cmd == kGeneration) return Layout{{0}, {}};
    switch (sub) {
    case kBeginSession: return Layout{{6}, {1, 4, 5}};
    case kBeginSessionExtended: return Layout{{6}, {4, 5}};
    case kEndSession:
    case kPartitionIndex: return Layout{{5}, {3, 4}};
    case kPartitionInfo: return Layout{{7}, {5, 6}};
    case kAttach:
    case kDetach: return Layout{{11}, {5, 6, 9, 10}};
    case kCreate: return Layout{{12}, {}};
    // Two lengths share one list of zeros: in a request of 9 data bytes indexes 9 to 11 do not
    // exist and are not looked at.
    case kDelete: return Layout{{9, 12}, {5, 6, 7, 8, 9, 10, 11}};
    case kStatus: return Layout{{6}, {4, 5}};
    case kSetStateFlag: return Layout{{5}, {3}};
    // Each request's own layout is checked by secureUpdate.
    case kSecureUpdate: return Layout{{11, 15}, {}};
    // Each operation's own layout is checked by checkStageRequest.
    case kStageAndUpdate: return Layout{{6, 16}, {}};
    case kBeginSecureUpdate: return Layout{{10}, {5, 8, 9}};
    case kProcessSecureUpdate: return Layout{{27}, {3, 4, 21, 22, 23, 24, 25, 26}};
    case kEndSecureUpdate: return Layout{{7}, {3, 4, 5, 6}};
    default: return std::nullopt;
    }
}

// Reply data after the completion code, by sub-command: the handle, then
// zeros up to the reply's length.
size_t replyLength(uint8_t cmd, int sub) {
    if (cmd == kStoreType || cmd == kAccessState) return 3;
    if (cmd == kGeneration) return 6;
    if (cmd == kZcStatus) return 27;
    switch (sub) {
    case kBeginSession:
    case kBeginSessionExtended:
    case kCreate: return 6;
    case kPartitionIndex: return 10;
    case kPartitionInfo: return 11;
    case kDelete: return 8;
    case kAttach:
    case kDetach:
    case kStatus:
    case kSecureUpdate:
    case kSetStateFlag: return 4;
    case kStageAndUpdate: return 5;
    case kBeginSecureUpdate: return 5;
    case kProcessSecureUpdate:
    case kEndSecureUpdate: return 3;
    // Two bytes are the least replyData can work with, since it writes the handle into the first
    // two without looking at the length. An unknown sub-command, or a request without one, gets
    // this size.
    default: return 2;
    }
}

// Pads with zeros to the given number of digits and does not cut longer values: hex(0xA, 2) is
// "0x0a" and hex(0xA, 4) is "0x000a". processSecureUpdate relies on the two-character prefix when
// it strips it.
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// Gives -1 for the other commands and for an empty request, so callers must test for a negative
// value before they narrow the result to a byte or index the data.
int subOf(const Request& request) {
    return request.cmd == kQuarnCommand && !request.data.empty() ? request.data[0] : -1;
}

// Slot masks travel with the high byte first, unlike handles, block counts and time-outs, which
// come low byte first. Bytes 0x00 0x05 give 0x0005, slots 0 and 2. The caller must have checked
// that at + 1 lies within the data.
uint16_t bigEndian(const Bytes& data, size_t at) {
    return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

// The operations of sub-command 0x26 (request byte 5, data index 3).
const uint8_t kProbe = 0x01;
// Stage operations share one path through stage, which only notes the operation's number in its
// event; neither changes any partition.
const uint8_t kStageOnly = 0x02;
const uint8_t kStageUpdate = 0x04;
const uint8_t kStatusPoll = 0x08;
const uint8_t kHashTransfer = 0x10;
const uint8_t kHashMethods = 0x20;
const uint8_t kVirtualAcReset = 0x40;

// Means that the result comes later: stage then arms m_pollFor, and status polls report how it
// went. It is not in finalStatus, so a poll that returns it leaves the polling going.
const uint8_t kStagePending = 0x02;
// Ends the polling as a failure, since finalStatus includes it and successStatus does not.
const uint8_t kHashMismatch = 0x26;
const uint8_t kResetAccepted = 0x09;
// A bit of the script's hashMethods, tested with a mask, so other bits can be set beside it.
const uint8_t kGpgOffered = 0x02;
const char* const kControlFile = "input_secupd.xml";
const char* const kSignatureFile = "payload/package.xml.sign";

// A status the host stops polling at; any other keeps it polling.
bool finalStatus(uint8_t status) {
    return status == 0x00 || status == 0x01 || (status >= 0x03 && status <= 0x07) || status == kHashMismatch;
}

// A subset of the final statuses. What finalStatus accepts beyond these three ends an exchange as
// failed.
bool successStatus(uint8_t status) { return status == 0x00 || status == 0x03 || status == 0x04; }

// Walks through a script and stays on its last value: {2, 2, 0} gives 2, 2, 0, 0 and so on. An
// empty list gives the fallback and leaves next where it is.
template <class T>
T scripted(const std::vector<T>& list, size_t& next, T otherwise) {
    if (list.empty()) return otherwise;
    return list[std::min(next++, list.size() - 1)];
}

double steadySeconds() {
    // The steady clock is not moved by changes of the system time, so a session cannot expire or
    // live longer because someone sets the clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Hooks this object into the controller, which must outlive it because the destructor takes the
// hooks out again. The callbacks capture this, so the object must not move while they are
// registered.
FlashStoreSim::FlashStoreSim(SimIpmiController& bmc) : m_bmc(bmc), m_clock(steadySeconds) {
    // This command goes through handleQuarn, which manages the lock itself because attaching,
    // creating and the like have listener calls to make outside it.
    m_bmc.setHandler(kNetfn, kQuarnCommand, [this](const Request& r) { return handleQuarn(r); });
    for (uint8_t cmd : {kStoreType, kAccessState, kGeneration}) {
        m_bmc.setHandler(kNetfn, cmd, [this](const Request& r) {
            // The plain queries change no slot and so produce no notices; the list exists just to
            // satisfy carryOut's signature.
            Notices none;
            std::lock_guard<std::mutex> guard(m_lock);
            return carryOut(r, none);
        });
    }
    m_bmc.setHandler(kNetfn, kZcStatus, [this](const Request& r) {
        std::lock_guard<std::mutex> guard(m_lock);
        return zcStatus(r);
    });
    m_bmc.setStepSource([this](const Request& r) { return chooseStep(r); });
}

// The callbacks hold a bare this, so both the step source and the handlers have to go before the
// members do.
FlashStoreSim::~FlashStoreSim() {
    m_bmc.setStepSource(nullptr);
    for (uint8_t cmd : {kQuarnCommand, kStoreType, kAccessState, kGeneration, kZcStatus})
        m_bmc.removeHandler(kNetfn, cmd);
}

void FlashStoreSim::setStoreType(uint8_t value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_storeType = value;
}

void FlashStoreSim::setAccessState(uint8_t value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_accessState = value;
}

void FlashStoreSim::setGeneration(uint8_t value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_generation = value;
}

void FlashStoreSim::setHandle(uint16_t handle) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_handle = handle;
}

void FlashStoreSim::setStaticSlot(unsigned slot, const std::string& name, bool attached) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A slot outside the table is ignored without a report. The name is cut to the six bytes that
    // a partition-info reply has room for. No listener call is made here; announceAttached reports
    // slots that were set up as attached.
    if (slot < kSlots) m_static[slot] = Slot{true, name.substr(0, 6), 0, attached};
}

void FlashStoreSim::setDynamicSlot(unsigned slot, const std::string& name, uint32_t blocks, bool attached) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (slot < kSlots) m_dynamic[slot] = Slot{true, name.substr(0, 6), blocks, attached};
}

// Makes the next count begin requests fail, of either form. The counter starts again at 0, so with
// a count of 2 requests one and two are refused and the third goes on to the faults and the
// handler.
void FlashStoreSim::refuseSessions(unsigned count, uint8_t completionCode) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_refuseSessions = count;
    m_refuseCode = completionCode;
    m_sessionRequests = 0;
}

void FlashStoreSim::addFault(const StoreFault& fault) {
    // Faults are tried in the order they were added, and the first that fits a request decides, so
    // a narrow fault must be added before a broad one that covers the same call.
    std::lock_guard<std::mutex> guard(m_lock);
    m_faults.push_back(fault);
}

void FlashStoreSim::setListener(FlashStoreListener listener) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_listener = std::move(listener);
}

bool FlashStoreSim::sessionOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessionOpen;
}

uint16_t FlashStoreSim::handle() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_handle;
}

unsigned FlashStoreSim::sessionTimeout() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_timeout;
}

void FlashStoreSim::setClock(std::function<double()> clock) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clock = std::move(clock);
}

// Expects m_lock to be held. The limit itself counts as expired: with a time-out of 60, a gap of
// exactly 60 seconds is too long.
bool FlashStoreSim::idleTooLong(double now) const {
    // A time-out of 0 asks for none.
    return m_sessionOpen && m_timeout != 0 && now - m_lastRequest >= m_timeout;
}

bool FlashStoreSim::sessionExpired() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Asks the clock as well as the flag, because m_expired is only set when the next request
    // arrives. A host that has gone quiet would otherwise look as if its session were still open.
    return m_expired || idleTooLong(m_clock());
}

SessionIdle FlashStoreSim::longestIdle() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_longestIdle;
}

// Seconds are rounded down, so 12.9 seconds of silence before a status request reads "longest=12 s
// before sub=0x0a". Without any session begun there is no line at all.
std::string FlashStoreSim::idleState() const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_anySession) return std::string();
    return "longest=" + std::to_string(static_cast<long long>(std::floor(m_longestIdle.seconds))) +
           " s before " + m_longestIdle.endedBy + "\n";
}

// Closes a session whose time-out has passed, then counts the request as a sign of life if it
// carries the session's handle. It runs from chooseStep before any script is consulted, so a
// request answered by a fault renews the session too. checkRequest depends on this having run, as
// it looks at m_sessionOpen and not at the clock.
void FlashStoreSim::sessionClock(const Request& request) {
    const double now = m_clock();
    auto idleEnds = [this](double seconds, const std::string& by) {
        // On a tie the later gap wins, so endedBy names the most recent request that followed a
        // gap of the greatest length.
        if (seconds >= m_longestIdle.seconds) m_longestIdle = SessionIdle{seconds, by};
    };
    if (idleTooLong(now)) {
        // Expired when its time-out ran out, whenever the next request comes.
        idleEnds(m_timeout, "expiry");
        // Once closed here, the late request no longer passes the test below and cannot revive the
        // session. With a time-out of 60 and a request after 75 seconds, the recorded gap is 60,
        // ended by "expiry".
        m_sessionOpen = false;
        m_expired = true;
        event("expire handle=" + hex(m_handle, 4) + " timeout=" + std::to_string(m_timeout));
    }
    // Begin requests carry no handle, so they renew nothing; carryOut starts the clock when it
    // opens a session. The size test keeps the handle bytes below within the data.
    const int sub = subOf(request);
    if (!m_sessionOpen || sub < 0 || sub == kBeginSession || sub == kBeginSessionExtended || request.data.size() < 3)
        return;
    // A stale or foreign handle leaves the session idle, so a client using the wrong one cannot
    // keep it alive. The handle comes low byte first.
    if (static_cast<uint16_t>(request.data[1] | request.data[2] << 8) != m_handle) return;
    idleEnds(now - m_lastRequest, "sub=" + hex(static_cast<unsigned>(sub), 2));
    m_lastRequest = now;
}

// Tells the listener about partitions that were set up as attached, for which no attach request
// will produce a call. Calling it twice reports them twice.
void FlashStoreSim::announceAttached() {
    Notices notices;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto* table : {&m_static, &m_dynamic}) {
            // The loop runs over addresses of the two tables, and comparing with m_static tells
            // which one is at hand; attach and detach do the same.
            const SlotKind kind = table == &m_static ? SlotKind::Static : SlotKind::Dynamic;
            for (unsigned s = 0; s < kSlots; ++s) {
                const Slot& slot = (*table)[s];
                if (slot.used && slot.attached && m_listener.attached)
                    notices.push_back(std::bind(m_listener.attached, slot.name, kind, s));
            }
        }
    }
    notify(notices);
}

// Turns a table into a mask with bit s for slot s: used slots 0 and 3 give 0x0009. With
// attachedOnly, slots that hold a partition the host does not have are left out.
uint16_t FlashStoreSim::bitsOf(const std::array<Slot, kSlots>& table, bool attachedOnly) {
    uint16_t bits = 0;
    for (unsigned s = 0; s < kSlots; ++s)
        if (table[s].used && (table[s].attached || !attachedOnly)) bits |= static_cast<uint16_t>(1u << s);
    return bits;
}

uint16_t FlashStoreSim::attachedStatic() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return bitsOf(m_static, true);
}

uint16_t FlashStoreSim::attachedDynamic() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return bitsOf(m_dynamic, true);
}

uint16_t FlashStoreSim::dynamicSlots() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return bitsOf(m_dynamic, false);
}

std::vector<uint8_t> FlashStoreSim::flagsSet() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flags;
}

std::vector<std::string> FlashStoreSim::events() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
}

std::vector<std::string> FlashStoreSim::violations() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_violations;
}

std::string FlashStoreSim::endState() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::string out = "store type=" + hex(m_storeType, 2) + " access=" + hex(m_accessState, 2) +
                      " generation=" + hex(m_generation, 2) + " handle=" + hex(m_handle, 4) + "\n";
    // Worked out afresh and not stored, so asking for the state does not change the session or add
    // an expire event.
    const bool expired = m_expired || idleTooLong(m_clock());
    out += std::string("store session=") + (expired ? "expired" : m_sessionOpen ? "open" : "closed") +
           " timeout=" + std::to_string(m_timeout) + "\n";
    for (const auto* table : {&m_static, &m_dynamic}) {
        const bool dynamic = table == &m_dynamic;
        for (unsigned s = 0; s < kSlots; ++s) {
            const Slot& slot = (*table)[s];
            if (!slot.used) continue;
            out += std::string("store ") + (dynamic ? "dynamic" : "static") + " slot=" + std::to_string(s) +
                   " name=" + slot.name + (dynamic ? " blocks=" + std::to_string(slot.blocks) : "") +
                   " attached=" + (slot.attached ? "yes" : "no") + "\n";
        }
    }
    for (uint8_t flag : m_flags) out += "store flag=" + hex(flag, 2) + "\n";
    for (const std::string& e : m_events) out += "store " + e + "\n";
    // Names get into this list through copyCommand, which comes that far only with m_files set.
    // The object behind m_files must therefore still be alive when the end state is taken.
    for (const std::string& name : m_changedPartitions) {
        std::vector<PartitionFile> files;
        std::string error;
        if (!m_files->list(name, files, error)) out += "store files " + name + ": " + error + "\n";
        for (const PartitionFile& f : files)
            out += "store file " + name + " " + f.path + " size=" + std::to_string(f.size) + " md5=" + f.md5 + "\n";
    }
    for (const std::string& v : m_violations) out += "store violation " + v + "\n";
    return out + "store violations=" + std::to_string(m_violations.size()) + "\n";
}

// Starts a Quarn reply: the handle low byte first, the rest zeros for the caller to fill in.
// Without an open session the handle is 0, so the moment of the call matters to the begin and end
// requests in carryOut.
Bytes FlashStoreSim::replyData(uint8_t sub) const {
    Bytes data(replyLength(kQuarnCommand, sub), 0);
    const uint16_t h = m_sessionOpen ? m_handle : 0;
    data[0] = static_cast<uint8_t>(h & 0xFF);
    data[1] = static_cast<uint8_t>(h >> 8);
    return data;
}

// Decides whether a script answers a request in place of the handler; nothing means that the
// normal handling applies. The session clock and the counters move in either case, so the call
// numbers of faults include requests that were refused or failed earlier.
std::optional<Step> FlashStoreSim::chooseStep(const Request& request) {
    if (request.netfn != kNetfn || (request.cmd != kQuarnCommand && request.cmd != kStoreType &&
                                     request.cmd != kAccessState && request.cmd != kGeneration &&
                                     request.cmd != kZcStatus))
        return std::nullopt;
    std::lock_guard<std::mutex> guard(m_lock);
    sessionClock(request);
    const int sub = subOf(request);
    // Counts per command and sub-command, starting at 1, so a fault for one sub-command is not
    // shifted by traffic of the others.
    const unsigned call = ++m_calls[{request.cmd, sub}];
    // Stage operations share one sub-command, so they get counters of their own; otherwise a fault
    // for the second status poll would depend on how many hash parts went before.
    const int op = sub == kStageAndUpdate && request.data.size() > 3 ? request.data[3] : -1;
    const unsigned opCall = op >= 0 ? ++m_opCalls[op] : 0;
    // Gives a scripted answer the same length as a normal one, with the current handle for a Quarn
    // request, so the host sees a refusal and not a malformed reply.
    auto shaped = [&](uint8_t code) {
        return Step::answer(code, request.cmd == kQuarnCommand ? replyData(static_cast<uint8_t>(sub))
                                                               : Bytes(replyLength(request.cmd, sub), 0));
    };
    if (sub == kBeginSession || sub == kBeginSessionExtended) {
        // Session refusals come before the faults, so a fault meant for a begin request cannot
        // fire until they are used up. Its call number has advanced meanwhile, because m_calls
        // counts the refused requests too.
        if (++m_sessionRequests <= m_refuseSessions) {
            event("refuse session sub=" + hex(static_cast<unsigned>(sub), 2) + " cc=" + hex(m_refuseCode, 2));
            return shaped(m_refuseCode);
        }
    }
    for (const StoreFault& f : m_faults) {
        // A value of -1 in sub or op matches whatever the request has; the command has to match
        // exactly.
        if (f.cmd != request.cmd || (f.sub != -1 && f.sub != sub) || (f.op != -1 && f.op != op)) continue;
        // A fault that names an operation counts calls of that operation. Any other fault uses the
        // count of the whole command and sub-command, even when its own sub is -1.
        const unsigned n = f.op != -1 ? opCall : call;
        // The window is call up to call + count - 1, and a count of 0 leaves it open-ended. With
        // call 2 and count 3, calls 2, 3 and 4 are hit and the fifth is not.
        if (n < f.call || (f.count != 0 && n >= f.call + f.count)) continue;
        const std::string what = "fault cmd=" + hex(request.cmd, 2) +
                                 (sub >= 0 ? " sub=" + hex(static_cast<unsigned>(sub), 2) : std::string()) +
                                 (f.op != -1 ? " op=" + hex(static_cast<unsigned>(op), 2) : std::string()) +
                                 " call=" + std::to_string(n);
        switch (f.kind) {
        case StoreFault::Kind::CompletionCode:
            event(what + " cc=" + hex(f.completionCode, 2));
            return shaped(f.completionCode);
        case StoreFault::Kind::FailSend:
            event(what + " send failed");
            return Step::failSend(f.sendErrno);
        case StoreFault::Kind::Silent:
            event(what + " silent");
            return Step::silent();
        // Reports success while the slots and the update state stay untouched, so the host can
        // discover the lie only by looking at the effect.
        case StoreFault::Kind::NoEffect:
            event(what + " no effect");
            return shaped(0x00);
        case StoreFault::Kind::Pending:
            event(what + " pending cc=" + hex(f.completionCode, 2));
            // The request is kept for status to carry out later, under its sub-command, which is
            // how a poll names it. If one of that kind is already held, the first stays and the
            // new one gets just the answer. Commands without a sub-command cannot be polled and
            // are not held.
            if (sub >= 0 && m_pending.count(static_cast<uint8_t>(sub)) == 0)
                m_pending[static_cast<uint8_t>(sub)] = Pending{request, f.pollStatuses, 0};
            return shaped(f.completionCode);
        }
    }
    return std::nullopt;
}

// Works in three steps: the request under the lock, the listener calls without it, then the
// drop-box check of a secure update under it again. The lock is not recursive, so a listener that
// asks this object for its state from the same thread would hang if it were called while the lock
// is held.
Reply FlashStoreSim::handleQuarn(const Request& request) {
    Notices notices;
    Reply reply;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        reply = carryOut(request, notices);
    }
    notify(notices);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_secure.checkDue) {
        // The host's disk is gone now: what the controller reads is what the
        // host wrote.
        m_secure.checkDue = false;
        // Replaces the provisional success that processSecureUpdate returned. The check has to
        // wait for the notices, since a listener's handling of the detach can still bring the
        // host's last writes into the partition.
        reply = checkSecureUpdate();
    }
    return reply;
}

void FlashStoreSim::notify(const Notices& notices) const {
    for (const auto& notice : notices) notice();
}

void FlashStoreSim::event(const std::string& line) { m_events.push_back(line); }

// Gives lines such as "#7 cmd=0xa2 sub=0x05: request length 12, must be 13". The number comes from
// carryOut and zcStatus, so requests answered by a script in chooseStep are not in it.
void FlashStoreSim::violation(const Request& request, const std::string& what) {
    std::string name = "cmd=" + hex(request.cmd, 2);
    const int sub = subOf(request);
    if (sub >= 0) name += " sub=" + hex(static_cast<unsigned>(sub), 2);
    m_violations.push_back("#" + std::to_string(m_requestNumber) + " " + name + ": " + what);
}

// Checks length, zero bytes, fixed values, slot numbers and the handle, in that order, and stops
// at the first violation with its code. The length must come first, because the later tests index
// the data without looking at its size. Sub-commands with no layout pass unchecked.
bool FlashStoreSim::checkRequest(const Request& request, uint8_t& code) {
    const std::optional<Layout> layout = layoutOf(request.cmd, subOf(request));
    if (!layout) return true;
    bool lengthOk = false;
    for (size_t length : layout->lengths) lengthOk = lengthOk || request.data.size() == length;
    // Messages count the two bytes before the data: an attach request with 10 data bytes is
    // reported as length 12, must be 13.
    if (!lengthOk) {
        violation(request, "request length " + std::to_string(request.data.size() + 2) + ", must be " +
                               std::to_string(layout->lengths.front() + 2));
        code = kBadLength;
        return false;
    }
    for (size_t at : layout->zeros) {
        if (at < request.data.size() && request.data[at] != 0) {
            violation(request, "byte " + std::to_string(at + 2) + " is " + hex(request.data[at], 2) + ", must be 0x00");
            code = kBadField;
            return false;
        }
    }
    const int sub = subOf(request);
    if (sub == kBeginSessionExtended && request.data[1] != 0x02) {
        violation(request, "byte 3 is " + hex(request.data[1], 2) + ", must be 0x02");
        code = kBadField;
        return false;
    }
    if (sub == kCreate && request.data[11] != kCreateMarker) {
        violation(request, "byte 13 is " + hex(request.data[11], 2) + ", must be 0x40");
        code = kBadField;
        return false;
    }
    // carryOut indexes the slot table straight from this byte, so the range has to be settled
    // here. An empty slot within the range is no violation; it gets kInvalidIndex later.
    if (sub == kPartitionInfo && ((request.data[3] != 0 && request.data[3] != kDynamicKind) || request.data[4] >= kSlots)) {
        violation(request, "slot " + hex(request.data[3], 2) + "/" + std::to_string(request.data[4]) + " does not exist");
        code = kBadField;
        return false;
    }
    // Begin requests are exempt because they open the session. Other commands have no sub-command
    // and pass as well.
    if (sub >= 0 && sub != kBeginSession && sub != kBeginSessionExtended) {
        const uint16_t sent = static_cast<uint16_t>(request.data[1] | request.data[2] << 8);
        if (!m_sessionOpen || sent != m_handle) {
            // The expiry message appears only when the handle was the right one; with some other
            // handle after an expiry the line says that no session is open.
            violation(request, m_sessionOpen ? "handle " + hex(sent, 4) + ", must be " + hex(m_handle, 4)
                               : m_expired && sent == m_handle
                                   ? "handle " + hex(sent, 4) + " expired: no request carried it for " +
                                         std::to_string(m_timeout) + " s"
                                   : "no session open");
            code = kNoSession;
            return false;
        }
    }
    return true;
}

// Carries out one vetted request under the caller's lock and adds the listener calls to notices
// for later. status calls it again for a held command, so that command is checked a second time
// and takes a request number of its own.
Reply FlashStoreSim::carryOut(const Request& request, Notices& notices) {
    ++m_requestNumber;
    uint8_t code = 0;
    const int sub = subOf(request);
    if (!checkRequest(request, code))
        return Reply{code, request.cmd == kQuarnCommand ? replyData(static_cast<uint8_t>(sub))
                                                        : Bytes(replyLength(request.cmd, sub), 0)};
    if (request.cmd == kStoreType) return Reply{0x00, {m_storeType, 0x00, 0x00}};
    if (request.cmd == kAccessState) return Reply{0x00, {m_accessState, 0x00, 0x00}};
    if (request.cmd == kGeneration) return Reply{0x00, {0x00, 0x00, 0x00, 0x00, 0x00, m_generation}};
    // An empty request has no layout and so gets past checkRequest. It must be answered here,
    // before the code below reads the sub-command's data.
    if (sub < 0) return Reply{kInvalidCommand, {}};

    Bytes data = replyData(static_cast<uint8_t>(sub));
    const Bytes& in = request.data;
    switch (sub) {
    case kBeginSession:
    case kBeginSessionExtended: {
        // The reply data was made while the other session is open, so the refusal carries that
        // session's handle.
        if (m_sessionOpen) {
            event("begin sub=" + hex(static_cast<unsigned>(sub), 2) + " refused: a session is open");
            return Reply{kSessionInProgress, data};
        }
        m_sessionOpen = true;
        m_expired = false;
        m_anySession = true;
        // Idle time is measured from the begin request, so a session that sends nothing more still
        // expires.
        m_lastRequest = m_clock();
        // Low byte first: 0x2C 0x01 is 300 seconds, and 0 turns the expiry off.
        m_timeout = static_cast<unsigned>(in[2] | in[3] << 8);
        event("begin sub=" + hex(static_cast<unsigned>(sub), 2) + " timeout=" + std::to_string(m_timeout) +
              " handle=" + hex(m_handle, 4));
        // Built anew because data was filled before the session opened and holds a handle of 0.
        // The handle itself is the one given to setHandle, the same for successive sessions.
        return Reply{0x00, replyData(static_cast<uint8_t>(sub))};
    }
    case kEndSession: {
        // What is attached stays attached: only a detach gives it back.
        m_sessionOpen = false;
        event("end handle=" + hex(m_handle, 4));
        // The data was made before the session closed, so this reply still names the handle that
        // has just ended.
        return Reply{0x00, data};
    }
    case kPartitionIndex: {
        // Used slots are listed whether attached or not. Each mask goes high byte first, so slots
        // 0 and 3 become 0x00 0x09, static in bytes 2 and 3 and dynamic in bytes 6 and 7.
        const uint16_t statBits = bitsOf(m_static, false), dynBits = bitsOf(m_dynamic, false);
        data[2] = static_cast<uint8_t>(statBits >> 8);
        data[3] = static_cast<uint8_t>(statBits & 0xFF);
        data[6] = static_cast<uint8_t>(dynBits >> 8);
        data[7] = static_cast<uint8_t>(dynBits & 0xFF);
        return Reply{0x00, data};
    }
    case kPartitionInfo: {
        const Slot& slot = (in[3] == kDynamicKind ? m_dynamic : m_static)[in[4]];
        if (!slot.used) return Reply{kInvalidIndex, data};
        // The name fills bytes 4 to 9, and a shorter one is followed by the zeros already in the
        // reply.
        for (size_t i = 0; i < slot.name.size() && i < 6; ++i) data[4 + i] = static_cast<uint8_t>(slot.name[i]);
        return Reply{0x00, data};
    }
    case kAttach: return attach(request, notices);
    case kDetach: return detach(request, notices);
    case kCreate: return create(request, notices);
    case kDelete: return remove(request, notices);
    case kStatus: return status(request, notices);
    case kSetStateFlag:
        // Flags are kept in the order they arrive, repeats included, so the list is a record and
        // not a set.
        m_flags.push_back(in[4]);
        event("flag " + hex(in[4], 2));
        return Reply{0x00, data};
    case kSecureUpdate: return secureUpdate(request);
    case kStageAndUpdate: return stageAndUpdate(request);
    case kBeginSecureUpdate: return beginSecureUpdate(request, notices);
    case kProcessSecureUpdate: return processSecureUpdate(request, notices);
    case kEndSecureUpdate: return endSecureUpdate(request, notices);
    default: return Reply{kInvalidCommand, data};
    }
}

// Attaches the named slots of both tables or none of them. Slots that are already attached are
// fine and cause no second listener call; masks of 0 succeed with nothing to do.
Reply FlashStoreSim::attach(const Request& request, Notices& notices) {
    const uint16_t statBits = bigEndian(request.data, 3), dynBits = bigEndian(request.data, 7);
    const std::string what = "attach static=" + hex(statBits, 4) + " dynamic=" + hex(dynBits, 4);
    // Every slot named must hold a partition; then all are attached at once.
    for (unsigned s = 0; s < 16; ++s) {
        // The loop covers all 16 bits and not just the table, so a bit beyond the last slot is
        // refused instead of being dropped.
        const bool badStatic = (statBits >> s & 1) && (s >= kSlots || !m_static[s].used);
        const bool badDynamic = (dynBits >> s & 1) && (s >= kSlots || !m_dynamic[s].used);
        if (badStatic || badDynamic) {
            event(what + " refused: slot " + std::to_string(s) + " is empty");
            return Reply{kInvalidIndex, replyData(kAttach)};
        }
    }
    for (auto* table : {&m_static, &m_dynamic}) {
        const bool isStatic = table == &m_static;
        for (unsigned s = 0; s < kSlots; ++s) {
            if (((isStatic ? statBits : dynBits) >> s & 1) == 0) continue;
            Slot& slot = (*table)[s];
            if (slot.attached) continue;
            slot.attached = true;
            if (m_listener.attached)
                notices.push_back(std::bind(m_listener.attached, slot.name,
                                            isStatic ? SlotKind::Static : SlotKind::Dynamic, s));
        }
    }
    event(what);
    return Reply{0x00, replyData(kAttach)};
}

// Unlike attach, this does not refuse anything once the layout is right: bits for slots that do
// not exist are ignored too. Detaching the same slots twice therefore succeeds, and the listener
// hears of it once.
Reply FlashStoreSim::detach(const Request& request, Notices& notices) {
    const uint16_t statBits = bigEndian(request.data, 3), dynBits = bigEndian(request.data, 7);
    // Slots that are empty or not attached are passed over.
    for (auto* table : {&m_static, &m_dynamic}) {
        const bool isStatic = table == &m_static;
        for (unsigned s = 0; s < kSlots; ++s) {
            if (((isStatic ? statBits : dynBits) >> s & 1) == 0) continue;
            Slot& slot = (*table)[s];
            if (!slot.used || !slot.attached) continue;
            // The state changes now, under the lock, but the listener hears of it after the
            // release. The bind copies the name, so the notice stays valid if the slot is emptied
            // in the meantime.
            slot.attached = false;
            if (m_listener.detached)
                notices.push_back(std::bind(m_listener.detached, slot.name,
                                            isStatic ? SlotKind::Static : SlotKind::Dynamic, s));
        }
    }
    event("detach static=" + hex(statBits, 4) + " dynamic=" + hex(dynBits, 4));
    return Reply{0x00, replyData(kDetach)};
}

Reply FlashStoreSim::create(const Request& request, Notices& notices) {
    // The block count comes low byte first: 0x00 0x02 is 512 blocks.
    const uint32_t blocks = static_cast<uint32_t>(request.data[3] | request.data[4] << 8);
    // All six bytes are taken as they come, padding included, so a shorter name keeps its padding
    // in later comparisons. Names already in use are not refused.
    const std::string name(request.data.begin() + 5, request.data.begin() + 11);
    const std::string what = "create name=" + name + " blocks=" + std::to_string(blocks);
    for (unsigned s = 0; s < kSlots; ++s) {
        if (m_dynamic[s].used) continue;
        // The lowest free slot is taken and the partition starts detached; the host sees it after
        // an attach request.
        m_dynamic[s] = Slot{true, name, blocks, false};
        event(what + " slot=" + std::to_string(s));
        if (m_listener.created)
            notices.push_back(std::bind(m_listener.created, name, s, static_cast<uint64_t>(blocks) * kBlockBytes));
        return Reply{0x00, replyData(kCreate)};
    }
    event(what + " refused: no free slot");
    return Reply{kDeviceFull, replyData(kCreate)};
}

// Deletes dynamic partitions, all that are named or none. Two checking passes go before the first
// change, so a refusal over one slot leaves the others in place. An empty mask counts as naming no
// partition.
Reply FlashStoreSim::remove(const Request& request, Notices& notices) {
    const uint16_t bits = bigEndian(request.data, 3);
    const std::string what = "delete dynamic=" + hex(bits, 4);
    bool named = bits != 0;
    for (unsigned s = 0; s < 16; ++s)
        if ((bits >> s & 1) && (s >= kSlots || !m_dynamic[s].used)) named = false;
    if (!named) {
        event(what + " refused: no such partition");
        return Reply{kInvalidIndex, replyData(kDelete)};
    }
    // Only a partition the host does not hold goes.
    for (unsigned s = 0; s < kSlots; ++s) {
        if ((bits >> s & 1) && m_dynamic[s].attached) {
            event(what + " refused: slot " + std::to_string(s) + " is attached");
            return Reply{kPartitionsAttached, replyData(kDelete)};
        }
    }
    for (unsigned s = 0; s < kSlots; ++s) {
        if ((bits >> s & 1) == 0) continue;
        Slot& slot = m_dynamic[s];
        // The notice has to be made before the slot is cleared on the next line, as it copies the
        // name from it.
        if (m_listener.deleted) notices.push_back(std::bind(m_listener.deleted, slot.name, s));
        slot = Slot{};
    }
    event(what);
    return Reply{0x00, replyData(kDelete)};
}

// Reports on a command that a Pending fault held back, and carries it out when its script says
// done. The answer lies in byte 2 of the data; the completion code is 0 even for a failure.
Reply FlashStoreSim::status(const Request& request, Notices& notices) {
    const uint8_t polled = request.data[3];
    Bytes data = replyData(kStatus);
    auto found = m_pending.find(polled);
    if (found == m_pending.end()) {
        // Nothing of that kind is pending: no success to report.
        data[2] = kFailure;
        event("status sub=" + hex(polled, 2) + " -> " + hex(kFailure, 2) + " (nothing pending)");
        return Reply{0x00, data};
    }
    Pending& pending = found->second;
    // The list is walked one value per poll and stays on the last. {2, 2, 0} gives two polls of
    // waiting and then done; a list that ends in 2 never finishes, and an empty one is done at the
    // first poll.
    const uint8_t value = pending.statuses.empty()
                              ? 0x00
                              : pending.statuses[std::min(pending.next, pending.statuses.size() - 1)];
    ++pending.next;
    data[2] = value;
    event("status sub=" + hex(polled, 2) + " -> " + hex(value, 2));
    if (value != 0x02) {
        // The copy is needed because pending refers into the map entry that is erased next.
        // Erasing before carryOut also means that the held command finds itself no longer pending.
        const Request held = pending.request;
        // A final status other than 0 also drops the command, which then has no effect, and a
        // further poll finds nothing pending.
        m_pending.erase(found);
        // The command takes effect only once it is reported done.
        if (value == 0x00) carryOut(held, notices);
    }
    return Reply{0x00, data};
}

// --- the older copy command ------------------------------------------------------

void FlashStoreSim::setPartitionFiles(PartitionFiles* files) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_files = files;
}

void FlashStoreSim::setCopyScript(CopyScript script) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_copyScript = std::move(script);
}

void FlashStoreSim::setZclScript(ZclScript script) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_zcl = std::move(script);
}

// Gives the reason why a copy may not write to a partition, with no text when it may. Only static
// slots count, and they must be detached, so that host and controller do not write to it at once.
std::string FlashStoreSim::partitionRefused(const std::string& name) const {
    for (const Slot& slot : m_static)
        if (slot.used && slot.name == name) return slot.attached ? "attached to the host" : "";
    return "no such partition";
}

// Takes the older copy command in five requests: one that names the drop box, then four with its
// hash in pieces. The progress sits in m_copy between them, and the fourth piece sets off
// copyCommand.
Reply FlashStoreSim::secureUpdate(const Request& request) {
    Bytes data = replyData(kSecureUpdate);
    const Bytes& in = request.data;
    auto refuse = [&](uint8_t code, const std::string& what) {
        violation(request, what);
        return Reply{code, data};
    };
    const uint8_t op = in[3];
    if (op > 1) return refuse(kBadField, "byte 5 is " + hex(op, 2) + ", must be 0x00 or 0x01");
    // The general layout lets both lengths through for either operation; here each is tied to its
    // own.
    const size_t length = op == 0 ? 11 : 15;
    if (in.size() != length)
        return refuse(kBadLength, "request length " + std::to_string(in.size() + 2) + ", must be " +
                                      std::to_string(length + 2));
    if (op == 0) {
        for (size_t at = 6; at < 11; ++at)
            if (in[at] != 0) return refuse(kBadField, "byte " + std::to_string(at + 2) + " is " + hex(in[at], 2) + ", must be 0x00");
        // A new copy command: the drop box named by its slot bit.
        const uint16_t bits = bigEndian(in, 4);
        // A new drop-box request discards whatever was left of an earlier one, including hash
        // parts already received.
        m_copy = CopyCommand();
        m_copy.open = true;
        ++m_copyRequests;
        // kSlots stands for "no slot found". The mask must equal a single bit, so a request naming
        // two slots finds none and is refused.
        unsigned slot = kSlots;
        for (unsigned s = 0; s < kSlots; ++s)
            if (bits == (1u << s)) slot = s;
        if (slot == kSlots || !m_dynamic[slot].used || m_dynamic[slot].name != kDropBox)
            m_copy.refused = "no drop box in dynamic " + hex(bits, 4);
        else if (m_dynamic[slot].attached)
            m_copy.refused = "the drop box is attached to the host";
        event("copy #" + std::to_string(m_copyRequests) + " drop box dynamic=" + hex(bits, 4) +
              (m_copy.refused.empty() ? "" : " refused: " + m_copy.refused));
        // A refused drop box still leaves the command open: the hash parts that follow are taken,
        // and copyCommand repeats the refusal at the end.
        return Reply{m_copy.refused.empty() ? uint8_t{0x00} : kFailure, data};
    }
    if (!m_copy.open) return refuse(kBadField, "hash part without a drop-box request before it");
    if (in[14] != 0) return refuse(kBadField, "byte 16 is " + hex(in[14], 2) + ", must be 0x00");
    // Ten characters in parts 1 to 3, the last two in part 4, zeros after them.
    const unsigned part = ++m_copy.parts;
    // Three parts of 10 characters and one of 2 make 32, the length of an MD5 in hex digits.
    const size_t characters = part < 4 ? 10 : 2;
    for (size_t at = 4; at < 14; ++at) {
        const bool wanted = at < 4 + characters;
        if ((in[at] != 0) != wanted) {
            // A malformed part ends the command, so the host must begin again with a drop-box
            // request; sending the part once more is refused.
            m_copy.open = false;
            return refuse(kBadField, "hash part " + std::to_string(part) + ": byte " + std::to_string(at + 2) +
                                         (wanted ? " holds no character" : " must be 0x00"));
        }
        if (wanted) m_copy.hash += static_cast<char>(in[at]);
    }
    if (part < 4) return Reply{0x00, data};
    // Closed before the copy runs, so a fifth part is refused whether the copy succeeds or not.
    m_copy.open = false;
    const std::string refused = copyCommand();
    event("copy #" + std::to_string(m_copyRequests) + " hash " + m_copy.hash +
          (refused.empty() ? " -> carried out" : " refused: " + refused));
    return Reply{refused.empty() ? uint8_t{0x00} : kFailure, data};
}

// Checks the control file against the hash and lets ControlFileExecutor carry it out, giving the
// reason when something stops it. The cheap refusals and the scripted failure come first, so in
// those cases no partition is touched.
std::string FlashStoreSim::copyCommand() {
    if (!m_copy.refused.empty()) return m_copy.refused;
    const std::vector<unsigned>& failed = m_copyScript.failedChecks;
    // Matched against the running number of copy commands, which starts at 1: a list holding 2
    // fails the second command only.
    if (std::find(failed.begin(), failed.end(), m_copyRequests) != failed.end()) return "the check failed (scripted)";
    const std::optional<std::string> control = m_files ? m_files->read(kDropBox, "update.xml") : std::nullopt;
    if (!control) return "no update.xml in the drop box";
    const std::string digest = bytesDigest(*control, "MD5").value_or("");
    // Compared as text. A digest that could not be made becomes empty and cannot match, since the
    // hash has 32 characters by now.
    if (digest != m_copy.hash) return "update.xml MD5 " + digest + " is not the hash";
    // m_files is known to be set, because the control file was read through it. The lambda lets
    // the executor ask about slots without locking, as m_lock is already held here.
    ControlFileExecutor executor(*m_files, kDropBox, [this](const std::string& name) { return partitionRefused(name); });
    executor.setDamaged(m_copyScript.damaged);
    executor.setShortNames(m_copyScript.shortNames);
    executor.setZclScript(m_zcl);
    std::vector<std::string> lines;
    const bool done = executor.carryOut(*control, lines);
    for (const std::string& line : lines) event(line);
    // Partitions are noted even when the copy fails halfway, since some files may have been
    // written by then. Each name is kept once, and sorting gives endState a stable order.
    for (const std::string& name : executor.changedPartitions())
        if (std::find(m_changedPartitions.begin(), m_changedPartitions.end(), name) == m_changedPartitions.end())
            m_changedPartitions.push_back(name);
    std::sort(m_changedPartitions.begin(), m_changedPartitions.end());
    return done ? "" : "update.xml could not be carried out";
}

// --- single-command stage-and-update protocol ----------------------------------

void FlashStoreSim::setZcStates(std::vector<uint8_t> states) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_zcStates = std::move(states);
    // A new list starts from its beginning, so the query count covers the time since the last
    // call.
    m_zcQueries = 0;
}

void FlashStoreSim::setStageScript(StageScript script) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stage = std::move(script);
}

unsigned FlashStoreSim::zcQueries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_zcQueries;
}

std::string FlashStoreSim::receivedHash() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hash;
}

// Answers with the next scripted state in byte 1. It bypasses carryOut, so it checks its own
// layout and counts its own request number; no session is needed.
Reply FlashStoreSim::zcStatus(const Request& request) {
    ++m_requestNumber;
    Bytes data(replyLength(kZcStatus, -1), 0);
    if (request.data.size() != 1) {
        violation(request, "request length " + std::to_string(request.data.size() + 2) + ", must be 3");
        return Reply{kBadLength, data};
    }
    if (request.data[0] != 0x1E) {
        violation(request, "byte 2 is " + hex(request.data[0], 2) + ", must be 0x1e");
        return Reply{kBadField, data};
    }
    // scripted moves this local copy on, while the member counts the query itself, so that
    // zcQueries is right even with an empty list.
    size_t next = m_zcQueries++;
    data[1] = scripted<uint8_t>(m_zcStates, next, 0x00);
    event("zc -> " + hex(data[1], 2));
    return Reply{0x00, data};
}

// Checks what depends on the operation, after checkRequest has made sure of 6 or 16 data bytes.
// The first violation is recorded and sets code; the && chains stop there, so one request yields
// one line.
bool FlashStoreSim::checkStageRequest(const Request& request, uint8_t& code) {
    const Bytes& in = request.data;
    auto refuse = [&](uint8_t with, const std::string& what) {
        violation(request, what);
        code = with;
        return false;
    };
    const uint8_t op = in[3];
    // Only a hash part is long. Any other value in byte 4 makes the transfer count as a header of
    // 6 bytes, where the flag test then leaves 0 as the one value that passes.
    const bool part = op == kHashTransfer && in.size() > 4 && in[4] == 0x01;
    const size_t length = part ? 16 : 6;
    if (in.size() != length)
        return refuse(kBadLength, "request length " + std::to_string(in.size() + 2) + ", must be " +
                                      std::to_string(length + 2));
    auto mustBe = [&](size_t at, uint8_t value) {
        return in[at] == value ||
               refuse(kBadField, "byte " + std::to_string(at + 2) + " is " + hex(in[at], 2) + ", must be " + hex(value, 2));
    };
    auto flag = [&](size_t at) {
        return in[at] <= 1 || refuse(kBadField, "byte " + std::to_string(at + 2) + " is " + hex(in[at], 2) +
                                                    ", must be 0x00 or 0x01");
    };
    switch (op) {
    case kProbe:
    case kHashMethods:
    case kStatusPoll:
    case kVirtualAcReset: return mustBe(4, 0) && mustBe(5, 0);
    case kStageOnly:
    case kStageUpdate: return mustBe(4, 0) && flag(5);
    case kHashTransfer:
        if (!part) return flag(4) && flag(5);
        // Up to ten characters from byte 7, unused ones 0; byte 17 is 0.
        for (size_t at = 5; at < 14; ++at)
            if (in[at] == 0 && in[at + 1] != 0)
                return refuse(kBadField, "hash part has a gap at byte " + std::to_string(at + 2));
        return mustBe(15, 0);
    default: return refuse(kBadField, "operation " + hex(op, 2) + " does not exist");
    }
}

// Runs the stage-and-update exchange: a hash header, its parts, polls until the check is done,
// then the stage request and, if that is pending, more polls. m_pollFor records which of the two a
// poll is about.
Reply FlashStoreSim::stageAndUpdate(const Request& request) {
    Bytes data = replyData(kStageAndUpdate);
    // Without support the operation is not looked at, so even a malformed one is answered as an
    // invalid command and leaves no violation.
    if (!m_stage.supported) return Reply{kInvalidCommand, data};
    uint8_t code = 0;
    if (!checkStageRequest(request, code)) return Reply{code, data};
    const Bytes& in = request.data;
    switch (in[3]) {
    case kProbe:
        data[2] = m_stage.probeStatus;
        event("probe -> " + hex(data[2], 2));
        return Reply{0x00, data};
    case kHashMethods:
        data[3] = m_stage.hashMethods;
        event("hash methods -> " + hex(data[3], 2));
        return Reply{0x00, data};
    case kHashTransfer:
        if (in[4] == 0x00) {
            // A header starts over: the old hash and a check passed earlier no longer count, and
            // polls now refer to the new check.
            m_hash.clear();
            m_hashOpen = true;
            m_hashPassed = false;
            m_pollFor = PollFor::HashCheck;
            m_checkPoll = 0;
            event("hash header gpg=" + std::to_string(in[5]));
            return Reply{0x00, data};
        }
        if (!m_hashOpen) {
            violation(request, "hash part without a header before it");
            return Reply{kBadField, data};
        }
        {
            size_t count = 0;
            // Parts are joined until the check, and their number is not limited here. A SHA256 in
            // hex has 64 characters, so it takes six full parts and one of 4; a missing part shows
            // up as a mismatch.
            for (size_t at = 5; at < 15 && in[at] != 0; ++at, ++count) m_hash += static_cast<char>(in[at]);
            event("hash part characters=" + std::to_string(count));
        }
        return Reply{0x00, data};
    case kStatusPoll: return stagePoll(data);
    case kVirtualAcReset:
        data[2] = kResetAccepted;
        event("virtual ac reset");
        return Reply{0x00, data};
    default: return stage(request, data);
    }
}

// Reports on the hash check or the stage request, whichever m_pollFor names, and closes it at a
// final status. A poll after that finds nothing pending and gets 0x01.
Reply FlashStoreSim::stagePoll(Bytes data) {
    // Nothing to report on: no success.
    uint8_t status = 0x01;
    const PollFor polled = m_pollFor;
    if (polled == PollFor::HashCheck) {
        const int scriptedStatus = scripted<int>(m_stage.checkPolls, m_checkPoll, StageScript::kHashCheck);
        // The kHashCheck entry asks for a real comparison at this point; other entries are
        // reported as they stand. The list {2, kHashCheck} makes the host wait for one poll before
        // the true result.
        status = scriptedStatus == StageScript::kHashCheck ? checkHash() : static_cast<uint8_t>(scriptedStatus);
    } else if (polled == PollFor::Stage) {
        status = scripted<uint8_t>(m_stage.stagePolls, m_stagePoll, 0x00);
    }
    event(std::string("poll ") +
          (polled == PollFor::HashCheck ? "hash check" : polled == PollFor::Stage ? "stage" : "nothing pending") +
          " -> " + hex(status, 2));
    if (polled != PollFor::Nothing && finalStatus(status)) {
        m_pollFor = PollFor::Nothing;
        if (polled == PollFor::HashCheck) {
            // A finished check takes no more parts, whatever its outcome; only a new header opens
            // the hash again. m_hashPassed is what a stage request without GPG needs.
            m_hashOpen = false;
            m_hashPassed = successStatus(status);
        } else if (successStatus(status)) {
            event("staged");
        }
    }
    data[2] = status;
    return Reply{0x00, data};
}

// Decides on a stage request. With GPG the method must have been offered and the signature file be
// present; without it a passed hash check and matching file hashes are required. The order
// matters, as checkStagedFiles writes events when it succeeds.
Reply FlashStoreSim::stage(const Request& request, Bytes data) {
    const bool gpg = request.data[5] == 1;
    std::string refused;
    bool detached = false;
    for (const Slot& slot : m_dynamic) detached = detached || (slot.used && slot.name == kDropBox && !slot.attached);
    if (!detached)
        refused = "no detached drop box";
    else if (gpg && (m_stage.hashMethods & kGpgOffered) == 0)
        refused = "GPG was not offered";
    else if (gpg && !dropBoxFile(kSignatureFile))
        refused = std::string("no ") + kSignatureFile;
    else if (!gpg && !m_hashPassed)
        refused = "no hash check passed";
    else if (!gpg)
        refused = checkStagedFiles();
    const std::string what = "stage op=" + hex(request.data[3], 2) + " gpg=" + std::to_string(gpg ? 1 : 0);
    if (!refused.empty()) {
        data[2] = 0x01;
        // The refusal is a status in the data with completion code 0, because the request itself
        // was well formed and received.
        event(what + " refused: " + refused);
        return Reply{0x00, data};
    }
    // The place in this list carries on from one stage request to the next, while the poll lists
    // are started again for each new header or pending stage.
    data[2] = scripted<uint8_t>(m_stage.stageReplies, m_stageReply, 0x04);
    event(what + " -> " + hex(data[2], 2));
    if (data[2] == kStagePending) {
        m_pollFor = PollFor::Stage;
        m_stagePoll = 0;
    } else if (data[2] == 0x03 || data[2] == 0x04) {
        event("staged");
    }
    return Reply{0x00, data};
}

// Compares the SHA256 of the control file with the characters received. A missing file counts as a
// mismatch, and a match gives the status from the script, which need not be a success.
uint8_t FlashStoreSim::checkHash() {
    const std::optional<std::string> control = dropBoxFile(kControlFile);
    if (!control) {
        event(std::string("hash check: no ") + kControlFile);
        return kHashMismatch;
    }
    return bytesDigest(*control, "SHA256").value_or("") == m_hash ? m_stage.matchStatus : kHashMismatch;
}

// Checks each file named by the control file against the hash given there, without copying
// anything. The reason for the first file that fails is returned.
std::string FlashStoreSim::checkStagedFiles() {
    std::vector<ControlEntry> entries;
    std::string error;
    if (!parseControlFile(dropBoxFile(kControlFile).value_or(""), entries, error))
        return std::string(kControlFile) + ": " + error;
    std::vector<std::string> checked;
    for (const ControlEntry& entry : entries) {
        const std::optional<std::string> source = entry.source ? dropBoxPath(*entry.source) : std::nullopt;
        if (entry.mode != "filecopy" || !source || !entry.hash || !entry.algorithm)
            return "File order=" + entry.order + " is no file to stage";
        // A file without a digest shows up in the refusal as "none", which sets it apart from one
        // with wrong content.
        const std::string digest = m_files->digest(kDropBox, *source, *entry.algorithm).value_or("none");
        if (digest != *entry.hash) return *source + " " + *entry.algorithm + " " + digest + " is not its Hash";
        checked.push_back("stage file " + *source + " " + *entry.algorithm + " " + digest + " checked");
    }
    // The lines are held back until every file has passed, so a refusal halfway leaves no
    // "checked" events behind.
    for (const std::string& line : checked) event(line);
    return std::string();
}

// Gives no content when the drop box does not exist, is attached, has no file access behind it or
// lacks the file; callers cannot tell these cases apart.
std::optional<std::string> FlashStoreSim::dropBoxFile(const std::string& path) {
    // The controller reads the drop box only while the host does not hold it.
    for (const Slot& slot : m_dynamic)
        if (slot.used && slot.name == kDropBox && !slot.attached && m_files) return m_files->read(kDropBox, path);
    return std::nullopt;
}

// --- the earlier secure-update exchange -------------------------------------------

Reply FlashStoreSim::beginSecureUpdate(const Request& request, Notices& notices) {
    // First step of the earlier exchange: begin creates and shows the drop box, the host fills it,
    // process takes it back and checks it, and end removes it. m_secure ties the steps together.
    const Bytes& in = request.data;
    Bytes data = replyData(kBeginSecureUpdate);
    if (in[3] != 0xB0 || in[4] != 0x04) {
        violation(request, "bytes 5-6 are " + hex(in[3], 2) + " " + hex(in[4], 2) + ", must be 0xb0 0x04");
        return Reply{kBadField, data};
    }
    const uint32_t blocks = static_cast<uint32_t>(in[6] | in[7] << 8);
    const std::string what = "secure update begin blocks=" + std::to_string(blocks);
    if (blocks == 0) {
        violation(request, "a drop box of 0 blocks");
        return Reply{kBadField, data};
    }
    // One exchange at a time: m_secure remembers a single slot, and overwriting it would leave the
    // first drop box with no end request to remove it.
    if (m_secure.open) {
        event(what + " refused: a secure update is in progress");
        return Reply{kFailure, data};
    }
    unsigned free = kSlots;
    // Running downwards leaves the lowest free slot in free: with slots 0 and 1 used, it ends at
    // 2. The loop does not stop at a free slot, because an existing drop box has to be found
    // wherever it is.
    for (unsigned s = kSlots; s-- > 0;) {
        if (m_dynamic[s].used && m_dynamic[s].name == kDropBox) {
            // Two disks of that label would leave the host guessing.
            event(what + " refused: a drop box exists in slot " + std::to_string(s));
            return Reply{kFailure, data};
        }
        if (!m_dynamic[s].used) free = s;
    }
    if (free == kSlots) {
        event(what + " refused: no free slot");
        return Reply{kDeviceFull, data};
    }
    // The controller shows the drop box itself, without an attach request.
    m_dynamic[free] = Slot{true, kDropBox, blocks, true};
    m_secure = SecureUpdateExchange{true, free, false, false, {}};
    // The created notice must go in before the attached one, since notices are run in order and a
    // disk has to exist before it can be shown.
    if (m_listener.created)
        notices.push_back(std::bind(m_listener.created, std::string(kDropBox), free,
                                    static_cast<uint64_t>(blocks) * kBlockBytes));
    if (m_listener.attached)
        notices.push_back(std::bind(m_listener.attached, std::string(kDropBox), SlotKind::Dynamic, free));
    event(what + " slot=" + std::to_string(free));
    return Reply{0x00, data};
}

// Stores the MD5 that was sent and detaches the drop box; the verdict is left to
// checkSecureUpdate. The success returned here is replaced in handleQuarn before the host gets it.
Reply FlashStoreSim::processSecureUpdate(const Request& request, Notices& notices) {
    Bytes data = replyData(kProcessSecureUpdate);
    if (!m_secure.open) {
        violation(request, "no secure update begun");
        return Reply{kBadField, data};
    }
    if (m_secure.processed) {
        violation(request, "the secure update was processed already");
        return Reply{kBadField, data};
    }
    // Set before the result is known, so a failed check cannot be repeated; the host has to end
    // the exchange and begin another.
    m_secure.processed = true;
    m_secure.md5.clear();
    // Sixteen raw bytes become 32 lower-case digits: 0x0a turns into "0a" once the prefix is cut.
    for (size_t at = 5; at < 21; ++at) m_secure.md5 += hex(request.data[at], 2).substr(2);
    // The controller takes the drop box back from the host before it reads it.
    Slot& slot = m_dynamic[m_secure.slot];
    // The host may have detached the drop box with a request of its own, in which case the
    // listener is not told again.
    if (slot.attached) {
        slot.attached = false;
        if (m_listener.detached)
            notices.push_back(std::bind(m_listener.detached, slot.name, SlotKind::Dynamic, m_secure.slot));
    }
    m_secure.checkDue = true;
    return Reply{0x00, data};
}

// Runs from handleQuarn after the detach notice, with the lock held again, and forms the reply
// that the process request finally gets.
Reply FlashStoreSim::checkSecureUpdate() {
    Bytes data = replyData(kProcessSecureUpdate);
    const std::string refused = secureUpdateRefused();
    event("secure update process md5 " + m_secure.md5 + (refused.empty() ? " -> checked" : " refused: " + refused));
    return Reply{refused.empty() ? uint8_t{0x00} : kFailure, data};
}

// Gives the reason to refuse the drop box: the control file must match the MD5, name at least one
// archive and have its files present. Archives are looked for but not unpacked, and the content of
// a signature is not examined.
std::string FlashStoreSim::secureUpdateRefused() {
    const std::optional<std::string> control = dropBoxFile("update.xml");
    if (!control) return "no update.xml in the drop box";
    const std::string digest = bytesDigest(*control, "MD5").value_or("");
    if (digest != m_secure.md5) return "update.xml MD5 " + digest + " is not the one sent";
    std::vector<ControlEntry> entries;
    std::string error;
    if (!parseControlFile(*control, entries, error)) return "update.xml: " + error;
    if (entries.empty()) return "update.xml names no archive";
    // Every archive of the control file lies in the drop box with its
    // signature beside it, and package.xml in the root.
    for (const ControlEntry& entry : entries) {
        const std::optional<std::string> archive = entry.source ? dropBoxPath(*entry.source) : std::nullopt;
        if (entry.mode != "signedunzip" || !archive) return "File order=" + entry.order + " is no signed archive";
        // For an archive "a.zip" this looks for "a.zip", "a.zip.sig" and package.xml, and names
        // the first that is missing.
        for (const std::string& path : {*archive, *archive + ".sig", std::string("package.xml")})
            if (!m_files->exists(kDropBox, path)) return "no " + path + " in the drop box";
    }
    return std::string();
}

// Removes the drop box and frees the exchange for another begin. It works with or without a
// process request before it, so the host can also use it to give up.
Reply FlashStoreSim::endSecureUpdate(const Request& request, Notices& notices) {
    Bytes data = replyData(kEndSecureUpdate);
    if (!m_secure.open) {
        violation(request, "no secure update begun");
        return Reply{kBadField, data};
    }
    const unsigned s = m_secure.slot;
    Slot& slot = m_dynamic[s];
    // A drop box still shown to the host is reported as detached before it is reported as deleted.
    // Both notices copy the name, which is gone once the slot is cleared.
    if (slot.attached && m_listener.detached)
        notices.push_back(std::bind(m_listener.detached, slot.name, SlotKind::Dynamic, s));
    if (m_listener.deleted) notices.push_back(std::bind(m_listener.deleted, slot.name, s));
    slot = Slot{};
    m_secure = SecureUpdateExchange{};
    event("secure update end slot=" + std::to_string(s));
    return Reply{0x00, data};
}

}  // namespace usbdisksim
