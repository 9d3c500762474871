// Test stand-in for one storelib library. Built once per entry symbol (and
// once without one); the program loads it with dlopen like the real thing.
// It answers command blocks from the scenario file in the working directory,
// checks every field the program must set (and that the rest is zero), and
// appends one line per block received to the call log beside the scenario.
// See README.md for the scenario format and the log lines.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FakeStoreLibLog.h"
#include "StoreLibTypes.h"

#ifndef FAKE_LIB_NAME
#error "FAKE_LIB_NAME must name the library build"
#endif

namespace {

using namespace fakestorelib;

const std::string kLibName = FAKE_LIB_NAME;

struct Drive {
    uint16_t deviceId = 0;
    uint8_t kind = MR_PD_KIND_NVME;
    uint16_t vendor = 0, device = 0, subVendor = 0, subDevice = 0;
    std::string model, serial, firmware;
    uint16_t nvmeStatus = 0;
};

struct Controller {
    uint32_t id = 0;
    std::string lib = "storelib";
    long driveCount = -1;  ///< count the drive list reports; -1: the drives listed
    std::vector<Drive> drives;
};

struct FailRule {
    std::string lib;
    int type = -1, cmd = -1;
    long long ctrl = -1;
    long dev = -1;
    unsigned long nth = 0;  ///< 0: every matching call
    uint32_t rc = 0;
    unsigned long seen = 0;
};

struct State {
    bool loaded = false;
    std::string error;  ///< scenario problem; every command then fails
    std::string logPath;
    std::vector<Controller> controllers;  ///< this library's only
    long controllerCount = -1;            ///< count the initialisation reports; -1: those listed
    std::vector<FailRule> fails;
    bool initialised = false;
};

State gState;

// ---------------------------------------------------------------------------
// Scenario file.

/// Splits a line into words; "..." keeps blanks and takes \\, \" and \xNN.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            ++i;
            while (i < line.size() && line[i] != '"') {
                if (line[i] != '\\') {
                    word += line[i++];
                    continue;
                }
                if (i + 1 >= line.size()) break;
                char e = line[i + 1];
                if (e == 'x' && i + 3 < line.size()) {
                    word += static_cast<char>(std::strtoul(line.substr(i + 2, 2).c_str(), nullptr, 16));
                    i += 4;
                } else {
                    word += e;
                    i += 2;
                }
            }
            if (i >= line.size()) {
                error = "unterminated quote";
                return false;
            }
            ++i;
        }
        words.push_back(word);
    }
    return true;
}

bool parseNumber(const std::string& text, unsigned long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

class LineReader {
public:
    explicit LineReader(const std::vector<std::string>& words) : m_words(words) {}
    /// key=value words after the first `skip` words.
    bool fields(size_t skip, std::map<std::string, std::string>& out, std::string& error) const {
        for (size_t i = skip; i < m_words.size(); ++i) {
            size_t eq = m_words[i].find('=');
            if (eq == std::string::npos) {
                error = "expected key=value: " + m_words[i];
                return false;
            }
            out[m_words[i].substr(0, eq)] = m_words[i].substr(eq + 1);
        }
        return true;
    }

private:
    const std::vector<std::string>& m_words;
};

bool takeNumber(std::map<std::string, std::string>& fields, const char* key, unsigned long long max,
                unsigned long long& value, std::string& error) {
    auto it = fields.find(key);
    if (it == fields.end()) return true;
    if (!parseNumber(it->second, value) || value > max) {
        error = std::string("bad number for ") + key + ": " + it->second;
        return false;
    }
    fields.erase(it);
    return true;
}

bool takeText(std::map<std::string, std::string>& fields, const char* key, size_t width, std::string& value,
              std::string& error) {
    auto it = fields.find(key);
    if (it == fields.end()) return true;
    if (it->second.size() > width) {
        error = std::string(key) + " longer than " + std::to_string(width) + " bytes";
        return false;
    }
    value = it->second;
    fields.erase(it);
    return true;
}

bool noneLeft(const std::map<std::string, std::string>& fields, std::string& error) {
    if (fields.empty()) return true;
    error = "unknown field " + fields.begin()->first;
    return false;
}

bool parseDriveKind(const std::string& text, uint8_t& kind) {
    unsigned long long value = 0;
    if (text == "nvme") kind = MR_PD_KIND_NVME;
    else if (text == "sas") kind = 0x10;
    else if (text == "sata") kind = 0x20;
    else if (parseNumber(text, value) && value <= 0xFF) kind = static_cast<uint8_t>(value);
    else return false;
    return true;
}

/// One scenario line; false with `error` set when it cannot be used.
bool parseLine(const std::vector<std::string>& words, Controller*& current, std::vector<Controller>& all,
               std::map<std::string, long>& counts, std::string& error) {
    const std::string& what = words[0];
    std::map<std::string, std::string> f;
    LineReader reader(words);
    unsigned long long v = 0;

    if (what == "utils-rpm") return true;  // read by the doRPM.sh stand-in

    if (what == "controller") {
        if (words.size() < 2 || !parseNumber(words[1], v) || v > 0xFFFFFFFFull) {
            error = "controller needs an id";
            return false;
        }
        Controller c;
        c.id = static_cast<uint32_t>(v);
        if (!reader.fields(2, f, error)) return false;
        if (f.count("lib")) {
            c.lib = f["lib"];
            f.erase("lib");
        }
        unsigned long long n = 0;
        bool hasCount = f.count("drives") != 0;
        if (!takeNumber(f, "drives", 0xFFFFFFFFull, n, error) || !noneLeft(f, error)) return false;
        if (hasCount) c.driveCount = static_cast<long>(n);
        all.push_back(c);
        current = &all.back();
        return true;
    }

    if (what == "controllers") {
        if (!reader.fields(1, f, error)) return false;
        std::string lib = "storelib";
        if (f.count("lib")) {
            lib = f["lib"];
            f.erase("lib");
        }
        if (!f.count("count")) {
            error = "controllers needs count=";
            return false;
        }
        if (!takeNumber(f, "count", 0xFFFF, v, error) || !noneLeft(f, error)) return false;
        counts[lib] = static_cast<long>(v);
        return true;
    }

    if (what == "drive") {
        if (current == nullptr) {
            error = "drive before any controller";
            return false;
        }
        if (words.size() < 2 || !parseNumber(words[1], v) || v > 0xFFFF) {
            error = "drive needs a device id";
            return false;
        }
        Drive d;
        d.deviceId = static_cast<uint16_t>(v);
        if (!reader.fields(2, f, error)) return false;
        if (f.count("kind")) {
            if (!parseDriveKind(f["kind"], d.kind)) {
                error = "bad kind " + f["kind"];
                return false;
            }
            f.erase("kind");
        }
        unsigned long long vendor = 0, device = 0, subVendor = 0, subDevice = 0, status = 0;
        if (!takeNumber(f, "vendor", 0xFFFF, vendor, error) || !takeNumber(f, "device", 0xFFFF, device, error) ||
            !takeNumber(f, "subvendor", 0xFFFF, subVendor, error) ||
            !takeNumber(f, "subdevice", 0xFFFF, subDevice, error) ||
            !takeNumber(f, "nvme-status", 0x7FFF, status, error) ||
            !takeText(f, "model", NVME_ID_MN_LEN, d.model, error) ||
            !takeText(f, "serial", NVME_ID_SN_LEN, d.serial, error) ||
            !takeText(f, "fw", NVME_ID_FR_LEN, d.firmware, error) || !noneLeft(f, error))
            return false;
        d.vendor = static_cast<uint16_t>(vendor);
        d.device = static_cast<uint16_t>(device);
        d.subVendor = static_cast<uint16_t>(subVendor);
        d.subDevice = static_cast<uint16_t>(subDevice);
        d.nvmeStatus = static_cast<uint16_t>(status);
        current->drives.push_back(d);
        return true;
    }

    if (what == "fail") {
        FailRule r;
        if (!reader.fields(1, f, error)) return false;
        if (f.count("lib")) {
            r.lib = f["lib"];
            f.erase("lib");
        }
        if (!f.count("rc")) {
            error = "fail needs rc=";
            return false;
        }
        unsigned long long type = 0, cmd = 0, ctrl = 0, dev = 0, nth = 0, rc = 0;
        bool hasType = f.count("type"), hasCmd = f.count("cmd"), hasCtrl = f.count("ctrl"), hasDev = f.count("dev");
        if (!takeNumber(f, "type", 0xFF, type, error) || !takeNumber(f, "cmd", 0xFF, cmd, error) ||
            !takeNumber(f, "ctrl", 0xFFFFFFFFull, ctrl, error) || !takeNumber(f, "dev", 0xFFFF, dev, error) ||
            !takeNumber(f, "nth", 0xFFFFFFFFull, nth, error) || !takeNumber(f, "rc", 0xFFFFFFFFull, rc, error) ||
            !noneLeft(f, error))
            return false;
        if (hasType) r.type = static_cast<int>(type);
        if (hasCmd) r.cmd = static_cast<int>(cmd);
        if (hasCtrl) r.ctrl = static_cast<long long>(ctrl);
        if (hasDev) r.dev = static_cast<long>(dev);
        r.nth = static_cast<unsigned long>(nth);
        r.rc = static_cast<uint32_t>(rc);
        gState.fails.push_back(r);
        return true;
    }

    error = "unknown line " + what;
    return false;
}

void appendLog(const std::string& line) {
    std::ofstream out(gState.logPath, std::ios::app);
    out << line << "\n";
}

/// Reads the scenario once, at the first command this library receives.
void loadScenario() {
    if (gState.loaded) return;
    gState.loaded = true;
    char cwd[4096] = {0};
    std::string dir = getcwd(cwd, sizeof cwd - 1) != nullptr ? std::string(cwd) : std::string(".");
    gState.logPath = dir + "/" + kCallLogFile;

    std::ifstream in(dir + "/" + kScenarioFile);
    if (!in.is_open()) return;  // no scenario: a library without controllers

    std::vector<Controller> all;
    std::map<std::string, long> counts;
    Controller* current = nullptr;
    std::string line, error;
    std::vector<std::string> words;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!splitWords(line, words, error) ||
            (!words.empty() && !parseLine(words, current, all, counts, error))) {
            gState.error = "line " + std::to_string(number) + ": " + error;
            appendLog(kLibName + " scenario-error " + gState.error);
            return;
        }
    }
    for (const Controller& c : all)
        if (c.lib == kLibName) gState.controllers.push_back(c);
    if (counts.count(kLibName)) gState.controllerCount = counts[kLibName];
}

// ---------------------------------------------------------------------------
// Answering blocks.

/// The block in hex with the data pointer masked (p... when set, 0... when null).
std::string blockText(const _SL_LIB_CMD_PARAM_T* blk) {
    uint8_t raw[sizeof *blk];
    std::memcpy(raw, blk, sizeof raw);
    std::string text = toHex(raw, offsetof(_SL_LIB_CMD_PARAM_T, pData));
    text += std::string(16, blk->pData != nullptr ? 'p' : '0');
    return text;
}

/// Input data in hex, trailing zero bytes left out; "-" when there is none.
std::string inputText(const _SL_LIB_CMD_PARAM_T* blk) {
    if (blk->pData == nullptr || blk->dataSize == 0) return "-";
    const uint8_t* data = static_cast<const uint8_t*>(blk->pData);
    size_t used = blk->dataSize;
    while (used > 0 && data[used - 1] == 0) --used;
    return toHex(data, used);
}

bool allZero(const void* p, size_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

Controller* findController(uint32_t ctrlId) {
    for (Controller& c : gState.controllers)
        if ((c.id & 0x00FFFFFFu) == (ctrlId & 0x00FFFFFFu)) return &c;
    return nullptr;
}

Drive* findDrive(Controller& c, uint16_t deviceId) {
    for (Drive& d : c.drives)
        if (d.deviceId == deviceId) return &d;
    return nullptr;
}

/// Device id the block addresses, or -1.
long addressedDevice(const _SL_LIB_CMD_PARAM_T* blk) {
    if (blk->cmdType == SL_CMD_TYPE_PHYSICAL_DRIVE) return slGet16(blk->reference);
    if (blk->cmdType == SL_CMD_TYPE_PASSTHROUGH && blk->pData != nullptr && blk->dataSize >= 2)
        return slGet16(static_cast<const uint8_t*>(blk->pData));
    return -1;
}

/// The first scripted failure this call triggers, or null.
const FailRule* scriptedFailure(const _SL_LIB_CMD_PARAM_T* blk) {
    long dev = addressedDevice(blk);
    for (FailRule& r : gState.fails) {
        if (!r.lib.empty() && r.lib != kLibName) continue;
        if (r.type >= 0 && r.type != blk->cmdType) continue;
        if (r.cmd >= 0 && r.cmd != blk->cmd) continue;
        if (r.ctrl >= 0 && (static_cast<uint32_t>(r.ctrl) & 0x00FFFFFFu) != (blk->ctrlId & 0x00FFFFFFu)) continue;
        if (r.dev >= 0 && r.dev != dev) continue;
        ++r.seen;
        if (r.nth == 0 || r.nth == r.seen) return &r;
    }
    return nullptr;
}

/// Checks shared by every command; empty when the block is well formed.
std::string checkCommon(const _SL_LIB_CMD_PARAM_T* blk, uint32_t size, bool needsReference0) {
    if (blk->reserved0 != 0 || !allZero(blk->reserved1, sizeof blk->reserved1)) return "reserved bytes set";
    if (!allZero(blk->cmdParam, sizeof blk->cmdParam)) return "cmdParam set";
    if (blk->cmdOption != (blk->cmdType == SL_CMD_TYPE_LIBRARY && blk->cmd == SL_INIT_LIB ? 1 : 0))
        return "wrong cmdOption";
    if ((blk->ctrlId & 0xF0000000u) != 0) return "ctrlId top bits set";
    if (needsReference0 && !allZero(blk->reference, sizeof blk->reference)) return "reference set";
    if (blk->dataSize != size) return "dataSize " + std::to_string(blk->dataSize) + " != " + std::to_string(size);
    if ((size == 0) != (blk->pData == nullptr)) return size == 0 ? "data without size" : "no data";
    return "";
}

struct Answer {
    uint32_t rc = SL_SUCCESS;
    std::string bad;
};

Answer answerInit(_SL_LIB_CMD_PARAM_T* blk) {
    Answer a;
    if (!(a.bad = checkCommon(blk, sizeof(_SL_CTRL_LIST_T), true)).empty()) return a;
    _SL_CTRL_LIST_T* list = static_cast<_SL_CTRL_LIST_T*>(blk->pData);
    std::memset(list, 0, sizeof *list);
    size_t n = 0;
    for (const Controller& c : gState.controllers)
        if (n < SL_MAX_CONTROLLERS) list->ctrlIds[n++] = c.id;
    list->count = static_cast<uint16_t>(gState.controllerCount >= 0 ? gState.controllerCount : n);
    gState.initialised = true;
    return a;
}

Answer answerExit(_SL_LIB_CMD_PARAM_T* blk) {
    Answer a;
    _SL_LIB_CMD_PARAM_T expected;
    std::memset(&expected, 0, sizeof expected);
    expected.cmd = SL_EXIT_LIB;
    if (std::memcmp(&expected, blk, sizeof expected) != 0) a.bad = "exit block not empty";
    gState.initialised = false;
    return a;
}

Answer answerDriveList(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    Answer a;
    if (!(a.bad = checkCommon(blk, sizeof(SL_PD_LIST_T), true)).empty()) return a;
    if (!allZero(blk->pData, blk->dataSize)) {
        a.bad = "drive list not zeroed";
        return a;
    }
    SL_PD_LIST_T* list = static_cast<SL_PD_LIST_T*>(blk->pData);
    size_t n = 0;
    for (const Drive& d : c.drives)
        if (n < SL_MAX_PD_ENTRIES) list->entries[n++].deviceId = d.deviceId;
    list->count = static_cast<uint32_t>(c.driveCount >= 0 ? static_cast<unsigned long>(c.driveCount) : n);
    return a;
}

Answer answerDriveInfo(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    Answer a;
    if (!(a.bad = checkCommon(blk, sizeof(_MR_PD_INFO), false)).empty()) return a;
    if (!allZero(blk->reference + 2, 6)) {
        a.bad = "reference beyond the device id";
        return a;
    }
    if (!allZero(blk->pData, blk->dataSize)) {
        a.bad = "drive information not zeroed";
        return a;
    }
    Drive* d = findDrive(c, slGet16(blk->reference));
    if (d == nullptr) {
        a.rc = kInvalidDevice;
        return a;
    }
    _MR_PD_INFO* info = static_cast<_MR_PD_INFO*>(blk->pData);
    info->driveKind = d->kind;
    info->vendorId = d->vendor;
    info->deviceId = d->device;
    info->subVendorId = d->subVendor;
    info->subDeviceId = d->subDevice;
    return a;
}

/// Empty when the encapsulated Identify Controller request is as the program must send it.
std::string checkIdentifyRequest(const SL_NVME_ENCAP_T* e) {
    if (e->flags != SL_NVME_ENCAP_FLAGS || !allZero(e->reserved0, sizeof e->reserved0)) return "byte 2-5";
    if (e->timeout != SL_NVME_ENCAP_TIMEOUT) return "bytes 6-7";
    if (e->sqeSize != SL_NVME_SQE_SIZE) return "submission size";
    uint8_t sqe[64] = {0};
    sqe[NVME_SQE_OPCODE] = NVME_ADMIN_IDENTIFY;
    slPut32(sqe + NVME_SQE_CDW10, NVME_CNS_IDENTIFY_CONTROLLER);
    if (std::memcmp(sqe, e->sqe, sizeof sqe) != 0) return "submission entry";
    if (!allZero(e->reserved1, sizeof e->reserved1)) return "bytes 74-137";
    if (e->cqTag != SL_NVME_ENCAP_CQ_TAG) return "bytes 138-139";
    if (e->cqeSize != SL_NVME_CQE_SIZE) return "completion size";
    if (!allZero(e->cqe, sizeof e->cqe) || !allZero(e->reserved2, sizeof e->reserved2) ||
        !allZero(e->errorResponse, sizeof e->errorResponse))
        return "bytes 142-223";
    if (e->dataLength != SL_NVME_DATA_LENGTH) return "data length";
    if (!allZero(e->data, sizeof e->data)) return "data not zeroed";
    return "";
}

void putText(uint8_t* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), text.size());
}

Answer answerNvmeEncap(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    Answer a;
    if (!(a.bad = checkCommon(blk, sizeof(SL_NVME_ENCAP_T), true)).empty()) return a;
    SL_NVME_ENCAP_T* e = static_cast<SL_NVME_ENCAP_T*>(blk->pData);
    if (!(a.bad = checkIdentifyRequest(e)).empty()) return a;
    Drive* d = findDrive(c, e->deviceId);
    if (d == nullptr || (d->kind & MR_PD_KIND_MASK) != MR_PD_KIND_NVME) {
        a.rc = kInvalidDevice;
        return a;
    }
    slPut16(e->cqe + NVME_CQE_STATUS, static_cast<uint16_t>(d->nvmeStatus << 1));
    slPut16(e->data + NVME_ID_VID, d->vendor);
    slPut16(e->data + NVME_ID_SSVID, d->subVendor);
    putText(e->data + NVME_ID_SN, NVME_ID_SN_LEN, d->serial);
    putText(e->data + NVME_ID_MN, NVME_ID_MN_LEN, d->model);
    putText(e->data + NVME_ID_FR, NVME_ID_FR_LEN, d->firmware);
    return a;
}

Answer answer(_SL_LIB_CMD_PARAM_T* blk) {
    Answer a;
    if (!gState.error.empty()) {
        a.rc = kScenarioBroken;
        return a;
    }
    const bool isInit = blk->cmdType == SL_CMD_TYPE_LIBRARY && blk->cmd == SL_INIT_LIB;
    const bool isExit = blk->cmdType == SL_CMD_TYPE_LIBRARY && blk->cmd == SL_EXIT_LIB;
    if (!isInit && !isExit && !gState.initialised) {
        a.rc = kNotInitialised;
        return a;
    }
    if (const FailRule* r = scriptedFailure(blk)) {
        a.rc = r->rc;
        return a;
    }
    if (isInit) return answerInit(blk);
    if (isExit) return answerExit(blk);

    Controller* c = findController(blk->ctrlId);
    if (c == nullptr) {
        a.rc = SL_ERR_INVALID_CTRL;
        return a;
    }
    switch (blk->cmdType << 8 | blk->cmd) {
    case SL_CMD_TYPE_CONTROLLER << 8 | SL_GET_PD_LIST: return answerDriveList(blk, *c);
    case SL_CMD_TYPE_PHYSICAL_DRIVE << 8 | SL_GET_PD_INFO: return answerDriveInfo(blk, *c);
    case SL_CMD_TYPE_PASSTHROUGH << 8 | SL_NVME_ENCAP_PASSTHRU: return answerNvmeEncap(blk, *c);
    default: a.rc = kUnsupported; return a;
    }
}

uint32_t processBlock(_SL_LIB_CMD_PARAM_T* blk) {
    loadScenario();
    if (blk == nullptr) {
        appendLog(kLibName + " block=null rc=0x80ff bad=null block");
        return kMalformed;
    }
    std::string line = kLibName + " block=" + blockText(blk) + " in=" + inputText(blk);
    Answer a = answer(blk);
    if (!a.bad.empty()) a.rc = kMalformed;
    char rc[16];
    std::snprintf(rc, sizeof rc, "0x%x", a.rc);
    line += std::string(" rc=") + rc;
    if (!a.bad.empty()) line += " bad=" + a.bad;
    appendLog(line);
    return a.rc;
}

}  // namespace

#ifdef FAKE_ENTRY
extern "C" __attribute__((visibility("default"))) uint32_t FAKE_ENTRY(_SL_LIB_CMD_PARAM_T* pCmd) {
    return processBlock(pCmd);
}
#else
// The build without an entry symbol still exports something under another name.
extern "C" __attribute__((visibility("default"))) uint32_t FakeStoreLibWithoutEntry(_SL_LIB_CMD_PARAM_T* pCmd) {
    return processBlock(pCmd);
}
#endif
