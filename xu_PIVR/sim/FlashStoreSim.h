// The management controller's flash store on a SimIpmiController: the store
// type, access state and server generation queries, sessions with a handle
// and a time-out (counted on the store's clock from the last request that
// carried the handle), static slots holding named partitions, dynamic slots
// (the drop box), attached bits that only a detach clears, state flags, the
// status poll of pending commands and the earlier secure-update exchange,
// whose drop box the store shows the host itself. Every flash-store request is checked (length,
// reserved bytes, session handle); a request it cannot accept is answered
// with an error code and noted as a violation. Faults are scripted per kind
// of request: a completion code, a failed or silent send, a pending answer
// finished by the status poll, an answer without effect, or refused sessions.
//
// A listener hears of every attach, detach, create and delete (the host side
// of the simulated server makes disks of them). Thread-safe: the simulated
// server calls it from umockdev's worker thread.
#pragma once

#include "ControlFileExecutor.h"
#include "PartitionFiles.h"
#include "SimIpmiController.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace usbdisksim {

enum class SlotKind { Static, Dynamic };

/// Told of every change of what the host can see, after the change and
/// before the reply goes out; called outside the store's lock.
struct FlashStoreListener {
    std::function<void(const std::string& name, SlotKind kind, unsigned slot)> attached;
    std::function<void(const std::string& name, SlotKind kind, unsigned slot)> detached;
    std::function<void(const std::string& name, unsigned slot, uint64_t sizeBytes)> created;
    std::function<void(const std::string& name, unsigned slot)> deleted;
};

/// The longest stretch a session went without a request carrying its
/// handle, and what ended it ("sub=0x26", "expiry").
struct SessionIdle {
    double seconds = 0;
    std::string endedBy;
};

/// A fault scripted for the calls of one kind of request.
struct StoreFault {
    enum class Kind {
        CompletionCode,  ///< answer with completionCode (the usual reply data), no effect
        FailSend,        ///< the send fails with sendErrno
        Silent,          ///< never answered
        Pending,         ///< answer completionCode (2 or 0xFF); the status poll finishes it
        NoEffect,        ///< answer success without doing anything
    };
    uint8_t cmd = 0xA2;          ///< 0xA2 (with sub), 0xAD, 0xAE, 0xBD or 0xA9
    int sub = -1;                ///< sub-command of 0xA2; -1 any
    /// Sub-command 0x26 only: the operation (request byte 5) it hits, its
    /// calls counted per operation; -1 any.
    int op = -1;
    unsigned call = 1;           ///< first call it hits, counted from 1 per (cmd, sub)
    unsigned count = 1;          ///< calls in a row it hits; 0 every call from `call` on
    Kind kind = Kind::CompletionCode;
    uint8_t completionCode = 0;
    int sendErrno = EIO;
    /// Pending: the statuses the poll reports, in order, the last repeating;
    /// 0 carries the command out, another final status drops it.
    std::vector<uint8_t> pollStatuses{0};
};

/// The controller's side of the older copy command (sub-command 0x09): after
/// the fourth hash part it checks the MD5 of the drop box's update.xml and
/// carries the control file out in its partitions.
struct CopyScript {
    /// Copy commands (counted by drop-box request, from 1) whose check the
    /// controller reports failed: the fourth part is answered 0x01 and
    /// nothing is carried out.
    std::vector<unsigned> failedChecks;
    /// Store paths ("qrn022/12345/current/x") whose copy is left empty.
    std::vector<std::string> damaged;
    /// The controller's FAT writer stores a name that fits 8.3 as an upper-case
    /// short name without a long name ("current" becomes "CURRENT").
    bool shortNames = false;
};

/// The controller's side of the single-command stage-and-update protocol
/// (sub-command 0x26). Each list is used one entry per request, its last
/// entry repeating.
struct StageScript {
    /// In checkPolls: the outcome of comparing the drop box's control file
    /// with the hash received (matchStatus, or 0x26 when it differs).
    static constexpr int kHashCheck = -1;
    bool supported = true;      ///< false: every operation is answered 0xC1, as by an older controller
    uint8_t probeStatus = 0x00; ///< reply byte 5 of the capability probe (0: supported)
    uint8_t hashMethods = 0x01; ///< reply byte 6 of the hash-method query: bit 0 SHA-256, bit 1 GPG
    uint8_t matchStatus = 0x00; ///< the status that reports a matching hash (0 or 4)
    std::vector<int> checkPolls{kHashCheck};  ///< statuses of the polls after a hash transfer
    std::vector<uint8_t> stageReplies{0x04};  ///< reply byte 5 of each accepted stage command
    std::vector<uint8_t> stagePolls{0x00};    ///< statuses of the polls after a stage answered 2
};

class FlashStoreSim {
public:
    static constexpr unsigned kSlots = 8;
    static constexpr uint32_t kBlockBytes = 32768;

    /// Installs the handlers and the fault source on bmc.
    explicit FlashStoreSim(ipmisim::SimIpmiController& bmc);
    ~FlashStoreSim();
    FlashStoreSim(const FlashStoreSim&) = delete;
    FlashStoreSim& operator=(const FlashStoreSim&) = delete;

    /// Reply byte 3 of the store-type query (0, 1, 2: a store; else none).
    void setStoreType(uint8_t value);
    /// Reply byte 3 of the access-state query (0 enabled, 2 recovery, else disabled).
    void setAccessState(uint8_t value);
    /// Reply byte 8 of the generation query.
    void setGeneration(uint8_t value);
    /// The handle the next session gets (and the open session from now on).
    void setHandle(uint16_t handle);
    /// A static partition in a slot (name at most six bytes).
    void setStaticSlot(unsigned slot, const std::string& name, bool attached = false);
    /// A dynamic partition in a slot, of blocks 32 KiB blocks.
    void setDynamicSlot(unsigned slot, const std::string& name, uint32_t blocks, bool attached = false);
    /// The next count session requests are refused with completionCode.
    void refuseSessions(unsigned count, uint8_t completionCode = 0x01);
    void addFault(const StoreFault& fault);
    void setListener(FlashStoreListener listener);
    /// Tells the listener of every partition attached now (a store whose
    /// run starts with partitions attached shows their disks).
    void announceAttached();
    /// The store's clock in seconds (default: the steady clock); sessions
    /// expire on it.
    void setClock(std::function<double()> clock);
    /// Where the store reaches its partitions' files (the host's disk side,
    /// or directories in the in-process tests); without it no partition
    /// holds a file. Used under the store's lock: it must not call the store.
    void setPartitionFiles(PartitionFiles* files);
    void setCopyScript(CopyScript script);
    /// How the log queries and the dependency check that a copy command
    /// hands over are answered.
    void setZclScript(ZclScript script);

    // --- single-command stage-and-update protocol ------------------------------
    /// Reply byte 4 of the readiness query 0xA9, one state per query, the
    /// last repeating (default: ready, 0).
    void setZcStates(std::vector<uint8_t> states);
    /// How the store answers the stage-and-update operations.
    void setStageScript(StageScript script);
    /// Readiness queries answered so far.
    unsigned zcQueries() const;
    /// The characters received since the last hash header.
    std::string receivedHash() const;

    bool sessionOpen() const;
    uint16_t handle() const;
    /// Time-out of the last session request that opened a session.
    unsigned sessionTimeout() const;
    /// True once the open session went its time-out without a request
    /// carrying its handle (until the next session opens).
    bool sessionExpired() const;
    /// The longest idle stretch of the sessions so far.
    SessionIdle longestIdle() const;
    /// "longest=N s before sub=0x26": the longest idle stretch in whole
    /// seconds and what ended it; empty when no session was opened.
    std::string idleState() const;
    /// Attached slots as bitmaps (bit s = slot s).
    uint16_t attachedStatic() const;
    uint16_t attachedDynamic() const;
    /// Occupied dynamic slots as a bitmap.
    uint16_t dynamicSlots() const;
    /// State flags set, in order.
    std::vector<uint8_t> flagsSet() const;
    /// What the store did, one line each, in order.
    std::vector<std::string> events() const;
    std::vector<std::string> violations() const;
    /// "store ..." lines: settings, session, slots, flags, events, the files
    /// (with size and MD5) of every partition a control file changed,
    /// violations, then their count.
    std::string endState() const;

private:
    struct Slot {
        bool used = false;
        std::string name;
        uint32_t blocks = 0;
        bool attached = false;
    };
    struct Pending {
        ipmisim::Request request;
        std::vector<uint8_t> statuses;
        size_t next = 0;
    };
    /// Listener calls gathered under the lock, made after it.
    using Notices = std::vector<std::function<void()>>;

    /// The occupied (or attached) slots of a table as a bitmap.
    static uint16_t bitsOf(const std::array<Slot, kSlots>& table, bool attachedOnly);
    std::optional<ipmisim::Step> chooseStep(const ipmisim::Request& request);
    /// The session's clock at a request: an open session whose time-out has
    /// passed expires; a request carrying the open session's handle ends its
    /// idle stretch.
    void sessionClock(const ipmisim::Request& request);
    /// True when an open session has gone its time-out idle by now.
    bool idleTooLong(double now) const;
    ipmisim::Reply handleQuarn(const ipmisim::Request& request);
    ipmisim::Reply carryOut(const ipmisim::Request& request, Notices& notices);
    ipmisim::Reply status(const ipmisim::Request& request, Notices& notices);
    ipmisim::Reply secureUpdate(const ipmisim::Request& request);
    /// The fourth hash part: the check of update.xml and its carrying out;
    /// empty when done, else why not.
    std::string copyCommand();
    /// Why the store may not change a partition now; empty when it may.
    std::string partitionRefused(const std::string& name) const;
    ipmisim::Bytes replyData(uint8_t sub) const;
    bool checkRequest(const ipmisim::Request& request, uint8_t& code);
    void violation(const ipmisim::Request& request, const std::string& what);
    void event(const std::string& line);
    void notify(const Notices& notices) const;
    ipmisim::Reply attach(const ipmisim::Request& request, Notices& notices);
    ipmisim::Reply detach(const ipmisim::Request& request, Notices& notices);
    ipmisim::Reply create(const ipmisim::Request& request, Notices& notices);
    ipmisim::Reply remove(const ipmisim::Request& request, Notices& notices);
    ipmisim::Reply zcStatus(const ipmisim::Request& request);
    ipmisim::Reply stageAndUpdate(const ipmisim::Request& request);
    bool checkStageRequest(const ipmisim::Request& request, uint8_t& code);
    ipmisim::Reply stagePoll(ipmisim::Bytes data);
    ipmisim::Reply stage(const ipmisim::Request& request, ipmisim::Bytes data);
    /// The status of the hash check: matchStatus or 0x26.
    uint8_t checkHash();
    /// The stage command's check of every File of input_secupd.xml: its
    /// Hash over the drop box's file; empty when all matched (each noted),
    /// else why not.
    std::string checkStagedFiles();
    /// A file of the drop box, when the controller holds it detached.
    std::optional<std::string> dropBoxFile(const std::string& path);
    /// BeginSecureUpdate shows the host a drop box of the blocks asked for,
    /// ProcessSecureUpdate takes it back and has it checked (checkDue),
    /// EndSecureUpdate removes it.
    ipmisim::Reply beginSecureUpdate(const ipmisim::Request& request, Notices& notices);
    ipmisim::Reply processSecureUpdate(const ipmisim::Request& request, Notices& notices);
    ipmisim::Reply endSecureUpdate(const ipmisim::Request& request, Notices& notices);
    /// The check of a processed secure update: its reply.
    ipmisim::Reply checkSecureUpdate();
    /// Why the drop box does not hold what ProcessSecureUpdate sent; empty
    /// when it does.
    std::string secureUpdateRefused();

    ipmisim::SimIpmiController& m_bmc;
    mutable std::mutex m_lock;
    uint8_t m_storeType = 0;
    uint8_t m_accessState = 0;
    uint8_t m_generation = 0x30;
    uint16_t m_handle = 0x1234;
    bool m_sessionOpen = false;
    bool m_expired = false;
    unsigned m_timeout = 0;
    std::function<double()> m_clock;
    double m_lastRequest = 0;  // the open session's last request with its handle
    bool m_anySession = false;
    SessionIdle m_longestIdle;
    unsigned m_refuseSessions = 0;
    uint8_t m_refuseCode = 0x01;
    unsigned m_sessionRequests = 0;
    std::array<Slot, kSlots> m_static;
    std::array<Slot, kSlots> m_dynamic;
    std::vector<uint8_t> m_flags;
    std::vector<StoreFault> m_faults;
    std::map<std::pair<uint8_t, int>, unsigned> m_calls;
    std::map<uint8_t, Pending> m_pending;  // by sub-command
    unsigned m_requestNumber = 0;
    std::vector<std::string> m_events;
    std::vector<std::string> m_violations;
    FlashStoreListener m_listener;
    PartitionFiles* m_files = nullptr;

    // The copy command in progress: opened by its drop-box request, decided
    // by its fourth hash part.
    struct CopyCommand {
        bool open = false;
        std::string refused;  // why the drop box named cannot be taken
        unsigned parts = 0;
        std::string hash;
    };
    CopyScript m_copyScript;
    ZclScript m_zcl;
    CopyCommand m_copy;
    unsigned m_copyRequests = 0;
    std::vector<std::string> m_changedPartitions;

    enum class PollFor { Nothing, HashCheck, Stage };
    std::vector<uint8_t> m_zcStates{0x00};
    unsigned m_zcQueries = 0;
    StageScript m_stage;
    std::map<int, unsigned> m_opCalls;  // sub-command 0x26, by operation
    PollFor m_pollFor = PollFor::Nothing;
    bool m_hashOpen = false;    // a header came, no final check status yet
    bool m_hashPassed = false;  // the last check reported success
    std::string m_hash;
    size_t m_checkPoll = 0, m_stageReply = 0, m_stagePoll = 0;

    // The earlier secure-update exchange: begun, its drop box's slot, processed.
    struct SecureUpdateExchange {
        bool open = false;
        unsigned slot = 0;
        bool processed = false;
        bool checkDue = false;  // the drop box is to be checked once the host's disk is gone
        std::string md5;        // the MD5 ProcessSecureUpdate sent
    };
    SecureUpdateExchange m_secure;
};

}  // namespace usbdisksim
