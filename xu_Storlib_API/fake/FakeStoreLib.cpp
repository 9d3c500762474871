// Test stand-in for one storelib library. Built once per entry symbol (and
// once without one); the program loads it with dlopen like the real thing.
// It answers command blocks from the scenario file in the working directory,
// checks every field the program must set (and that the rest is zero),
// appends one line per block received to the call log beside the scenario,
// and keeps its end state (patrol read, downloaded images) in files there.
// See README.md for the scenario format, the log lines and the state files.

#include <endian.h>
#include <nvme/types.h>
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

// Picks this build's controllers and counts out of the shared scenario, and marks its log lines,
// state file and image files.
const std::string kLibName = FAKE_LIB_NAME;

// Longest piece of a firmware image one block may carry. A shorter piece is taken as the last one.
constexpr uint32_t kMaxPiece = 4096;
constexpr uint8_t kWriteBuffer = 0x3B;
// Mode values are compared with the whole CDB byte 1, so other bits set in that byte make the
// block malformed.
constexpr uint8_t kModeDownloadDeferred = 0x0E;
constexpr uint8_t kModeActivateDeferred = 0x0F;

struct LogicalDrive {
    uint8_t target = 0;
    uint8_t state = 0;        ///< byte 4 of its logical-drive list entry
    uint8_t reconstruct = 0;  ///< byte 302 of its information
    uint8_t progress = 0;     ///< byte 0 of its progress
};

// The first half comes from the scenario and stays as read; the firmware fields below change as
// pieces and activations arrive.
struct Drive {
    uint16_t deviceId = 0;
    uint8_t kind = MR_PD_KIND_NVME;
    uint16_t vendor = 0, device = 0, subVendor = 0, subDevice = 0;
    std::string model, serial, firmware;
    uint16_t nvmeStatus = 0;
    bool copyback = false;
    bool locked = false;
    bool inLogicalDrives = false;  ///< false: the membership query answers 0x8019
    std::vector<uint8_t> logicalDrives;
    long logicalDriveCount = -1;   ///< count the membership reports; -1: those listed

    // Firmware download.
    unsigned long long received = 0;  ///< bytes of the image so far
    unsigned long pieces = 0;
    bool shortPiece = false;          ///< the last piece was under 4096 bytes
    bool activated = false;           ///< the image downloaded so far was activated
    // Counts over the whole run: a new download clears activated but not this.
    unsigned long activations = 0;
};

// The scenario describes it; only the patrol state, the patrol mode and the drives' firmware
// fields change afterwards. Ids are compared by their low 24 bits, yet the list hands out the full
// id.
struct Controller {
    uint32_t id = 0;
    std::string lib = "storelib";
    long driveCount = -1;  ///< count the drive list reports; -1: the drives listed
    std::vector<Drive> drives;
    bool patrolRunning = false;
    uint8_t patrolMode = SL_PR_MODE_DISABLED;
    unsigned long long properties = 0;  ///< first 8 bytes of the controller properties
    std::vector<LogicalDrive> logicalDrives;
    long logicalDriveCount = -1;  ///< count the logical-drive list reports; -1: those listed
};

// A field left at -1, or an empty lib, matches anything; the fields that are given must all match.
// ctrl is wider than an id so that every 32-bit id can be told from -1.
struct FailRule {
    std::string lib;
    int type = -1, cmd = -1;
    long long ctrl = -1;
    long dev = -1;
    int ld = -1;
    unsigned long nth = 0;  ///< 0: every matching call
    uint32_t rc = 0;
    int scsiStatus = -1;    ///< passthrough: SCSI status to hand back
    // Matching calls so far, which nth is compared with.
    unsigned long seen = 0;
};

// One instance for each loaded library. It lives as long as the library stays loaded, so an exit
// command followed by a new initialisation keeps patrol modes and downloads.
struct State {
    bool loaded = false;
    std::string error;  ///< scenario problem; every command then fails
    // Taken once at the first command; a later change of the working directory does not move the
    // log, the state or the images.
    std::string dir;
    std::vector<Controller> controllers;  ///< this library's only
    long controllerCount = -1;            ///< count the initialisation reports; -1: those listed
    std::vector<FailRule> fails;
    bool initialised = false;
    long logInputMax = -1;                ///< bytes of input data the log shows; -1: all
};

State gState;

// ---------------------------------------------------------------------------
// Scenario file.

/// Splits a line into words; "..." keeps blanks and takes \\, \" and \xNN.
bool splitWords(const std::string& line, std::vector<std::string>& words, std::string& error) {
    // Quotes may open inside a word, so model="A B" becomes the one word model=A B. A # starts a
    // comment only where a word would start; fw=1#2 keeps it.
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
                // Needs two more characters after the x: \x41 gives A. With fewer left on the line
                // the x stands for itself, like any other escaped character.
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
            // Only the closing quote is skipped here. The word goes on until the next blank, so
            // a"b c"d is the word ab cd.
            ++i;
        }
        words.push_back(word);
    }
    return true;
}

// Takes decimal, 0x hex and, with a leading 0, octal: 010 is 8. The whole text must be used up, so
// 12k fails. errno is cleared first because strtoull sets it only on overflow and leaves an old
// value standing.
bool parseNumber(const std::string& text, unsigned long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

/// key=value words after the first `skip` words.
bool readFields(const std::vector<std::string>& words, size_t skip, std::map<std::string, std::string>& out,
                std::string& error) {
    // Splits at the first =, so a value may hold further ones. A key given twice keeps its last
    // value.
    for (size_t i = skip; i < words.size(); ++i) {
        size_t eq = words[i].find('=');
        if (eq == std::string::npos) {
            error = "expected key=value: " + words[i];
            return false;
        }
        out[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return true;
}

/// Takes a number field; `given` (when not null) tells whether it was there.
bool takeNumber(std::map<std::string, std::string>& fields, const char* key, unsigned long long max,
                unsigned long long& value, std::string& error, bool* given = nullptr) {
    // A missing field is a success and leaves value alone, so callers put the default there first.
    // A field that was taken is erased; whatever is still in the map when noneLeft looks is
    // unknown to the line.
    auto it = fields.find(key);
    if (given != nullptr) *given = it != fields.end();
    if (it == fields.end()) return true;
    if (!parseNumber(it->second, value) || value > max) {
        error = std::string("bad number for ") + key + ": " + it->second;
        return false;
    }
    fields.erase(it);
    return true;
}

// The width counts bytes after escapes are resolved. A text of exactly this width is allowed,
// since putText needs no room for a terminator.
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

/// Takes a field whose value is one of `names` (giving its index) or a number up to `max`.
bool takeChoice(std::map<std::string, std::string>& fields, const char* key,
                const std::vector<std::string>& names, unsigned long long max, unsigned long long& value,
                std::string& error) {
    // With the names of the ld line, state=degraded gives 2 and state=7 gives 7. Names are tried
    // first, and anything else has to be a number.
    auto it = fields.find(key);
    if (it == fields.end()) return true;
    for (size_t i = 0; i < names.size(); ++i)
        if (it->second == names[i]) {
            value = i;
            fields.erase(it);
            return true;
        }
    return takeNumber(fields, key, max, value, error);
}

// Takes no, yes, 0 or 1, and keeps the present value when the field is missing.
bool takeFlag(std::map<std::string, std::string>& fields, const char* key, bool& value, std::string& error) {
    unsigned long long v = value ? 1 : 0;
    if (!takeChoice(fields, key, {"no", "yes"}, 1, v, error)) return false;
    value = v != 0;
    return true;
}

/// Takes a comma list of numbers up to `max` ("none" is the empty list).
bool takeList(std::map<std::string, std::string>& fields, const char* key, unsigned long long max,
              std::vector<uint8_t>& values, bool& given, std::string& error) {
    // given is true for none as well, and that makes a difference: lds=none puts the drive into
    // the membership query with no logical drives, while a drive line without lds has the query
    // fail. The values are cut to a byte, so max must not exceed 0xFF.
    auto it = fields.find(key);
    given = it != fields.end();
    if (!given) return true;
    values.clear();
    std::string text = it->second;
    fields.erase(it);
    if (text == "none") return true;
    std::stringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        unsigned long long v = 0;
        // An empty item, as in 1,,2, is no number and spoils the list.
        if (!parseNumber(item, v) || v > max) {
            error = std::string("bad list for ") + key + ": " + text;
            return false;
        }
        values.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

/// Logical-drive progress: a number, or a comma list of cc, bgi and recon.
bool takeProgress(std::map<std::string, std::string>& fields, uint8_t& progress, std::string& error) {
    // cc,recon sets two bits at once. A number is tried first and stored as it is; one above 0xFF
    // falls through to the names and is refused there.
    auto it = fields.find("progress");
    if (it == fields.end()) return true;
    unsigned long long v = 0;
    if (parseNumber(it->second, v) && v <= 0xFF) {
        progress = static_cast<uint8_t>(v);
        fields.erase(it);
        return true;
    }
    progress = 0;
    std::stringstream items(it->second);
    for (std::string item; std::getline(items, item, ',');) {
        if (item == "cc") progress |= SL_LD_PROGRESS_CC;
        else if (item == "bgi") progress |= SL_LD_PROGRESS_BGI;
        else if (item == "recon") progress |= SL_LD_PROGRESS_RECON;
        else {
            error = "bad progress " + it->second;
            return false;
        }
    }
    fields.erase(it);
    return true;
}

// A number gives the whole byte, so a scenario can also set bits outside the kind mask. On failure
// kind keeps its value.
bool parseDriveKind(const std::string& text, uint8_t& kind) {
    unsigned long long value = 0;
    if (text == "nvme") kind = MR_PD_KIND_NVME;
    else if (text == "sas") kind = 0x10;
    else if (text == "sata") kind = 0x20;
    else if (parseNumber(text, value) && value <= 0xFF) kind = static_cast<uint8_t>(value);
    else return false;
    return true;
}

// Belongs at the end of each chain of take calls, when the known fields are gone. A misspelt key
// thus stops the scenario instead of being passed over.
bool noneLeft(const std::map<std::string, std::string>& fields, std::string& error) {
    if (fields.empty()) return true;
    error = "unknown field " + fields.begin()->first;
    return false;
}

// The fallback tells the lines apart: a controller without lib= belongs to storelib, while a fail
// rule without it holds for every library.
std::string takeLib(std::map<std::string, std::string>& fields, const std::string& fallback) {
    auto it = fields.find("lib");
    if (it == fields.end()) return fallback;
    std::string lib = it->second;
    fields.erase(it);
    return lib;
}

bool parseController(const std::vector<std::string>& words, std::vector<Controller>& all, std::string& error) {
    unsigned long long v = 0;
    if (words.size() < 2 || !parseNumber(words[1], v) || v > 0xFFFFFFFFull) {
        error = "controller needs an id";
        return false;
    }
    Controller c;
    c.id = static_cast<uint32_t>(v);
    // The default differs from controller to controller, 0x5052505200000001 for id 1, so
    // properties read from one controller and sent to another are noticed.
    c.properties = 0x5052505200000000ull | (c.id & 0x00FFFFFFu);
    std::map<std::string, std::string> f;
    if (!readFields(words, 2, f, error)) return false;
    c.lib = takeLib(f, c.lib);
    // Preset with the defaults, because a field that is missing leaves its variable alone.
    unsigned long long drives = 0, patrol = c.patrolRunning ? 1 : 0, mode = c.patrolMode, lds = 0;
    bool hasDrives = false, hasLds = false;
    // The chain stops at the first bad field, which has then set error. noneLeft has to come last,
    // or fields not yet taken would count as unknown.
    if (!takeNumber(f, "drives", 0xFFFFFFFFull, drives, error, &hasDrives) ||
        !takeChoice(f, "patrol", {"stopped", "running"}, 1, patrol, error) ||
        !takeNumber(f, "patrol-mode", 0xFF, mode, error) ||
        !takeNumber(f, "props", ~0ull, c.properties, error) ||
        !takeNumber(f, "ld-list-count", 0xFFFFFFFFull, lds, error, &hasLds) || !noneLeft(f, error))
        return false;
    if (hasDrives) c.driveCount = static_cast<long>(drives);
    if (hasLds) c.logicalDriveCount = static_cast<long>(lds);
    c.patrolRunning = patrol != 0;
    c.patrolMode = static_cast<uint8_t>(mode);
    // Added whatever its library is. The drive and ld lines that follow attach to the last
    // controller, so those of other libraries must be kept until the whole scenario is read.
    all.push_back(c);
    return true;
}

bool parseDrive(const std::vector<std::string>& words, Controller& current, std::string& error) {
    unsigned long long v = 0;
    if (words.size() < 2 || !parseNumber(words[1], v) || v > 0xFFFF) {
        error = "drive needs a device id";
        return false;
    }
    Drive d;
    d.deviceId = static_cast<uint16_t>(v);
    std::map<std::string, std::string> f;
    if (!readFields(words, 2, f, error)) return false;
    if (f.count("kind")) {
        if (!parseDriveKind(f["kind"], d.kind)) {
            error = "bad kind " + f["kind"];
            return false;
        }
        f.erase("kind");
    }
    unsigned long long vendor = 0, device = 0, subVendor = 0, subDevice = 0, status = 0, ldCount = 0;
    bool hasLdCount = false;
    // nvme-status stops at 0x7FFF because it is later shifted up by one bit into a 16-bit field.
    // The text limits are the widths of the Identify Controller fields they are copied to.
    if (!takeNumber(f, "vendor", 0xFFFF, vendor, error) || !takeNumber(f, "device", 0xFFFF, device, error) ||
        !takeNumber(f, "subvendor", 0xFFFF, subVendor, error) ||
        !takeNumber(f, "subdevice", 0xFFFF, subDevice, error) ||
        !takeNumber(f, "nvme-status", 0x7FFF, status, error) ||
        !takeText(f, "model", sizeof(nvme_id_ctrl::mn), d.model, error) ||
        !takeText(f, "serial", sizeof(nvme_id_ctrl::sn), d.serial, error) ||
        !takeText(f, "fw", sizeof(nvme_id_ctrl::fr), d.firmware, error) ||
        !takeFlag(f, "copyback", d.copyback, error) ||
        !takeFlag(f, "locked", d.locked, error) ||
        !takeList(f, "lds", 0xFF, d.logicalDrives, d.inLogicalDrives, error) ||
        !takeNumber(f, "ld-count", 0xFFFFFFFFull, ldCount, error, &hasLdCount) || !noneLeft(f, error))
        return false;
    d.vendor = static_cast<uint16_t>(vendor);
    d.device = static_cast<uint16_t>(device);
    d.subVendor = static_cast<uint16_t>(subVendor);
    d.subDevice = static_cast<uint16_t>(subDevice);
    d.nvmeStatus = static_cast<uint16_t>(status);
    // Kept apart from the ids listed, so a scenario can report a count that does not agree with
    // them.
    if (hasLdCount) d.logicalDriveCount = static_cast<long>(ldCount);
    current.drives.push_back(d);
    return true;
}

// The target id is limited to a byte because a block addresses a logical drive with a single
// reference byte.
bool parseLogicalDrive(const std::vector<std::string>& words, Controller& current, std::string& error) {
    unsigned long long v = 0;
    if (words.size() < 2 || !parseNumber(words[1], v) || v > 0xFF) {
        error = "ld needs a target id";
        return false;
    }
    LogicalDrive ld;
    ld.target = static_cast<uint8_t>(v);
    std::map<std::string, std::string> f;
    if (!readFields(words, 2, f, error)) return false;
    unsigned long long state = 0, reconstruct = 0;
    if (!takeChoice(f, "state", {"optimal", "partially-degraded", "degraded"}, 0xFF, state, error) ||
        !takeNumber(f, "reconstruct", 0xFF, reconstruct, error) || !takeProgress(f, ld.progress, error) ||
        !noneLeft(f, error))
        return false;
    ld.state = static_cast<uint8_t>(state);
    ld.reconstruct = static_cast<uint8_t>(reconstruct);
    current.logicalDrives.push_back(ld);
    return true;
}

bool parseFail(const std::vector<std::string>& words, std::string& error) {
    FailRule r;
    std::map<std::string, std::string> f;
    if (!readFields(words, 1, f, error)) return false;
    r.lib = takeLib(f, "");
    // scsi= alone is enough: the call then returns 0 and only the SCSI status in the passthrough
    // header tells of the failure.
    if (!f.count("rc") && !f.count("scsi")) {
        error = "fail needs rc= or scsi=";
        return false;
    }
    unsigned long long type = 0, cmd = 0, ctrl = 0, dev = 0, ld = 0, nth = 0, rc = 0, scsi = 0;
    bool hasType = false, hasCmd = false, hasCtrl = false, hasDev = false, hasLd = false, hasScsi = false;
    if (!takeNumber(f, "type", 0xFF, type, error, &hasType) || !takeNumber(f, "cmd", 0xFF, cmd, error, &hasCmd) ||
        !takeNumber(f, "ctrl", 0xFFFFFFFFull, ctrl, error, &hasCtrl) ||
        !takeNumber(f, "dev", 0xFFFF, dev, error, &hasDev) || !takeNumber(f, "ld", 0xFF, ld, error, &hasLd) ||
        !takeNumber(f, "nth", 0xFFFFFFFFull, nth, error) || !takeNumber(f, "rc", 0xFFFFFFFFull, rc, error) ||
        !takeNumber(f, "scsi", 0xFF, scsi, error, &hasScsi) || !noneLeft(f, error))
        return false;
    // Only fields that were given narrow the rule; 0 is a real value for each of them and cannot
    // stand for missing.
    if (hasType) r.type = static_cast<int>(type);
    if (hasCmd) r.cmd = static_cast<int>(cmd);
    if (hasCtrl) r.ctrl = static_cast<long long>(ctrl);
    if (hasDev) r.dev = static_cast<long>(dev);
    if (hasLd) r.ld = static_cast<int>(ld);
    if (hasScsi) r.scsiStatus = static_cast<int>(scsi);
    r.nth = static_cast<unsigned long>(nth);
    r.rc = static_cast<uint32_t>(rc);
    // Rules are tried in the order of their lines, and goes straight into the global state, unlike
    // the controllers.
    gState.fails.push_back(r);
    return true;
}

/// One scenario line; false with `error` set when it cannot be used.
bool parseLine(const std::vector<std::string>& words, std::vector<Controller>& all, std::map<std::string, long>& counts,
               std::string& error) {
    // The caller skips lines without words, so there is a first one.
    const std::string& what = words[0];
    std::map<std::string, std::string> f;
    unsigned long long v = 0;

    if (what == "utils-rpm") return true;  // read by the doRPM.sh stand-in
    if (what == "controller") return parseController(words, all, error);
    if (what == "fail") return parseFail(words, error);

    if (what == "controllers") {
        if (!readFields(words, 1, f, error)) return false;
        std::string lib = takeLib(f, "storelib");
        bool given = false;
        if (!takeNumber(f, "count", 0xFFFF, v, error, &given) || !noneLeft(f, error)) return false;
        if (!given) {
            error = "controllers needs count=";
            return false;
        }
        // Kept by library name, since the line may be meant for another build; loadScenario picks
        // its own.
        counts[lib] = static_cast<long>(v);
        return true;
    }

    if (what == "log-input") {
        if (!readFields(words, 1, f, error)) return false;
        bool given = false;
        if (!takeNumber(f, "max", 0xFFFFFFFFull, v, error, &given) || !noneLeft(f, error)) return false;
        if (!given) {
            error = "log-input needs max=";
            return false;
        }
        // Holds for each library that reads the scenario, as the line names none.
        gState.logInputMax = static_cast<long>(v);
        return true;
    }

    // Belongs to the nearest controller line above, so the order of lines in the scenario matters.
    if (what == "drive" || what == "ld") {
        if (all.empty()) {
            error = what + " before any controller";
            return false;
        }
        return what == "drive" ? parseDrive(words, all.back(), error) : parseLogicalDrive(words, all.back(), error);
    }

    error = "unknown line " + what;
    return false;
}

// Opened and closed for each line: the line is handed to the system before the command returns,
// and several loaded libraries can add to the same log in turn.
void appendLog(const std::string& line) {
    std::ofstream out(gState.dir + "/" + kCallLogFile, std::ios::app);
    out << line << "\n";
}

/// Reads the scenario once, at the first command this library receives.
void loadScenario() {
    if (gState.loaded) return;
    // Set before anything can go wrong, so a broken or missing scenario is not read again with
    // every command.
    gState.loaded = true;
    char cwd[4096] = {0};
    gState.dir = getcwd(cwd, sizeof cwd - 1) != nullptr ? std::string(cwd) : std::string(".");

    std::ifstream in(gState.dir + "/" + kScenarioFile);
    if (!in.is_open()) return;  // no scenario: a library without controllers

    std::vector<Controller> all;
    std::map<std::string, long> counts;
    std::string line, error;
    std::vector<std::string> words;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        // Blank lines and comments give no words and are passed over, but still count for the line
        // number in the message.
        if (!splitWords(line, words, error) || (!words.empty() && !parseLine(words, all, counts, error))) {
            gState.error = "line " + std::to_string(number) + ": " + error;
            appendLog(kLibName + " scenario-error " + gState.error);
            // Leaves without taking over any controller. Fail rules read so far stay in the state,
            // but answer() looks at the error before it looks at them.
            return;
        }
    }
    for (const Controller& c : all)
        if (c.lib == kLibName) gState.controllers.push_back(c);
    if (counts.count(kLibName)) gState.controllerCount = counts[kLibName];
}

/// Rewrites this library's state file: patrol read per controller, download per drive.
void writeState() {
    // Written anew as a whole each time, so it shows the latest state and no history. Controllers
    // appear by the low 24 bits of their id, as in the image file names.
    std::ofstream out(gState.dir + "/" + stateFileName(kLibName), std::ios::trunc);
    for (const Controller& c : gState.controllers) {
        out << "controller " << (c.id & 0x00FFFFFFu) << " patrol=" << (c.patrolRunning ? "running" : "stopped")
            << " patrol-mode=" << static_cast<unsigned>(c.patrolMode) << "\n";
        for (const Drive& d : c.drives)
            out << "drive " << (c.id & 0x00FFFFFFu) << " " << d.deviceId << " image-bytes=" << d.received
                << " pieces=" << d.pieces << " activated=" << (d.activated ? "yes" : "no")
                << " activations=" << d.activations << "\n";
    }
}

// ---------------------------------------------------------------------------
// Answering blocks.

/// The block in hex with the data pointer masked (p... when set, 0... when null).
std::string blockText(const _SL_LIB_CMD_PARAM_T* blk) {
    uint8_t raw[sizeof *blk];
    std::memcpy(raw, blk, sizeof raw);
    // Stops before the pointer. Its value differs from run to run, so 16 letters p or zeros stand
    // in for its 8 bytes and logs stay comparable.
    std::string text = toHex(raw, offsetof(_SL_LIB_CMD_PARAM_T, pData));
    text += std::string(16, blk->pData != nullptr ? 'p' : '0');
    return text;
}

/// Input data in hex, trailing zero bytes left out; "-" when there is none.
std::string inputText(const _SL_LIB_CMD_PARAM_T* blk) {
    // Reads dataSize bytes, so the caller's buffer must really be that long. The limit is applied
    // before the zeros are dropped: 01 00 02 00 shows three bytes, and with a limit of 2 only the
    // first.
    if (blk->pData == nullptr || blk->dataSize == 0) return "-";
    const uint8_t* data = static_cast<const uint8_t*>(blk->pData);
    size_t used = blk->dataSize;
    if (gState.logInputMax >= 0 && used > static_cast<size_t>(gState.logInputMax))
        used = static_cast<size_t>(gState.logInputMax);
    while (used > 0 && data[used - 1] == 0) --used;
    return toHex(data, used);
}

bool allZero(const void* p, size_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Ignores the top 8 bits on both sides, so 0x01000002 and 2 are the same controller. The pointer
// stays good because the list does not change after loading.
Controller* findController(uint32_t ctrlId) {
    for (Controller& c : gState.controllers)
        if ((c.id & 0x00FFFFFFu) == (ctrlId & 0x00FFFFFFu)) return &c;
    return nullptr;
}

// Device ids are looked up within one controller, so two controllers may use the same id. Of two
// equal ids the first listed is found.
Drive* findDrive(Controller& c, uint16_t deviceId) {
    for (Drive& d : c.drives)
        if (d.deviceId == deviceId) return &d;
    return nullptr;
}

LogicalDrive* findLogicalDrive(Controller& c, uint8_t target) {
    for (LogicalDrive& ld : c.logicalDrives)
        if (ld.target == target) return &ld;
    return nullptr;
}

/// Device id the block addresses, or -1.
long addressedDevice(const _SL_LIB_CMD_PARAM_T* blk) {
    if (blk->cmdType == SL_CMD_TYPE_PHYSICAL_DRIVE) return slGet16(blk->reference);
    // Both passthrough headers start with the device id. The NVMe block must have an empty
    // reference, so the data is the place where both kinds can be read alike.
    if (blk->cmdType == SL_CMD_TYPE_PASSTHROUGH && blk->pData != nullptr && blk->dataSize >= 2)
        return slGet16(static_cast<const uint8_t*>(blk->pData));
    return -1;
}

/// The first scripted failure this call triggers, or null.
const FailRule* scriptedFailure(const _SL_LIB_CMD_PARAM_T* blk) {
    long dev = addressedDevice(blk);
    int ld = blk->cmdType == SL_CMD_TYPE_LOGICAL_DRIVE ? blk->reference[2] : -1;
    // A rule counts a call only when all its fields match. With nth=2 the first matching call
    // passes, the second fails and the third passes again. The search ends at the rule that
    // triggers, so rules after it do not count this call.
    for (FailRule& r : gState.fails) {
        if (!r.lib.empty() && r.lib != kLibName) continue;
        if (r.type >= 0 && r.type != blk->cmdType) continue;
        if (r.cmd >= 0 && r.cmd != blk->cmd) continue;
        if (r.ctrl >= 0 && (static_cast<uint32_t>(r.ctrl) & 0x00FFFFFFu) != (blk->ctrlId & 0x00FFFFFFu)) continue;
        if (r.dev >= 0 && r.dev != dev) continue;
        if (r.ld >= 0 && r.ld != ld) continue;
        ++r.seen;
        if (r.nth == 0 || r.nth == r.seen) return &r;
    }
    return nullptr;
}

/// Checks shared by every command; empty when the block is well formed.
std::string checkCommon(const _SL_LIB_CMD_PARAM_T* blk, uint32_t size, bool needsReference0) {
    // Reports the first mismatch only. An empty result with a size above 0 also means that the
    // data pointer is set and dataSize is exactly size; the callers cast and fill the buffer on
    // the strength of that.
    if (blk->reserved0 != 0 || !allZero(blk->reserved1, sizeof blk->reserved1)) return "reserved bytes set";
    if (!allZero(blk->cmdParam, sizeof blk->cmdParam)) return "cmdParam set";
    // The option is 1 for the initialisation and 0 for every other command.
    if (blk->cmdOption != (blk->cmdType == SL_CMD_TYPE_LIBRARY && blk->cmd == SL_INIT_LIB ? 1 : 0))
        return "wrong cmdOption";
    if ((blk->ctrlId & 0xF0000000u) != 0) return "ctrlId top bits set";
    // Callers whose command carries something in the reference pass false and check those bytes
    // themselves.
    if (needsReference0 && !allZero(blk->reference, sizeof blk->reference)) return "reference set";
    if (blk->dataSize != size) return "dataSize " + std::to_string(blk->dataSize) + " != " + std::to_string(size);
    // Size and pointer must agree both ways: a command without data may not bring a pointer
    // either.
    if ((size == 0) != (blk->pData == nullptr)) return size == 0 ? "data without size" : "no data";
    return "";
}

/// Drive commands carry the device id in reference bytes 0-1 and nothing else.
std::string checkDriveBlock(const _SL_LIB_CMD_PARAM_T* blk, uint32_t size) {
    // The id itself is not judged here. One that no drive has is a well-formed question, answered
    // with kInvalidDevice.
    std::string bad = checkCommon(blk, size, false);
    if (bad.empty() && !allZero(blk->reference + 2, 6)) bad = "reference beyond the device id";
    return bad;
}

/// Logical-drive commands carry the target id in reference byte 2 and nothing else.
std::string checkLogicalDriveBlock(const _SL_LIB_CMD_PARAM_T* blk, uint32_t size) {
    std::string bad = checkCommon(blk, size, false);
    if (bad.empty() && (!allZero(blk->reference, 2) || !allZero(blk->reference + 3, 5)))
        bad = "reference beyond the target id";
    return bad;
}

// A text in bad overrules rc: processBlock then returns kMalformed and puts the text in the log
// line.
struct Answer {
    uint32_t rc = SL_SUCCESS;
    std::string bad;
    bool changed = false;  ///< the state file must be written again
};

Answer changedState() {
    Answer a;
    a.changed = true;
    return a;
}

// rc stays at success here; the malformed code is set in one place, in processBlock.
Answer refused(const std::string& why) {
    Answer a;
    a.bad = why;
    return a;
}

Answer withCode(uint32_t rc) {
    Answer a;
    a.rc = rc;
    return a;
}

/// The library's controllers, as the initialisation and the controller list give them.
void fillControllerList(_SL_CTRL_LIST_T* list) {
    // Cleared first, so entries behind the last id read as zero. With count=5 and two controllers
    // listed, the list says 5 but holds two ids.
    std::memset(list, 0, sizeof *list);
    size_t n = 0;
    for (const Controller& c : gState.controllers)
        if (n < SL_MAX_CONTROLLERS) list->ctrlIds[n++] = c.id;
    list->count = static_cast<uint16_t>(gState.controllerCount >= 0 ? gState.controllerCount : n);
}

Answer answerInit(_SL_LIB_CMD_PARAM_T* blk) {
    std::string bad = checkCommon(blk, sizeof(_SL_CTRL_LIST_T), true);
    if (!bad.empty()) return refused(bad);
    fillControllerList(static_cast<_SL_CTRL_LIST_T*>(blk->pData));
    // Set only after the block has passed its checks. A refused or scripted-to-fail initialisation
    // leaves the other commands answering kNotInitialised.
    gState.initialised = true;
    return changedState();
}

Answer answerExit(_SL_LIB_CMD_PARAM_T* blk) {
    // Compares the whole block byte by byte, so even a stray data pointer or controller id is
    // noticed.
    _SL_LIB_CMD_PARAM_T expected;
    std::memset(&expected, 0, sizeof expected);
    expected.cmd = SL_EXIT_LIB;
    // Cleared even when the block is then refused: after an exit, well formed or not, the library
    // has to be initialised again.
    gState.initialised = false;
    return std::memcmp(&expected, blk, sizeof expected) != 0 ? refused("exit block not empty") : changedState();
}

// Gives the same list as the initialisation, but is open only after it and must be addressed to
// controller 0.
Answer answerControllerList(_SL_LIB_CMD_PARAM_T* blk) {
    std::string bad = checkCommon(blk, sizeof(_SL_CTRL_LIST_T), true);
    if (bad.empty() && blk->ctrlId != 0) bad = "controller list not sent to controller 0";
    if (!bad.empty()) return refused(bad);
    fillControllerList(static_cast<_SL_CTRL_LIST_T*>(blk->pData));
    return Answer();
}

Answer answerDriveList(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    std::string bad = checkCommon(blk, sizeof(SL_PD_LIST_T), true);
    // Only the device ids and the count are filled in below; the other bytes of the entries are
    // the caller's own and have to be zero already.
    if (bad.empty() && !allZero(blk->pData, blk->dataSize)) bad = "drive list not zeroed";
    if (!bad.empty()) return refused(bad);
    SL_PD_LIST_T* list = static_cast<SL_PD_LIST_T*>(blk->pData);
    size_t n = 0;
    for (const Drive& d : c.drives)
        if (n < SL_MAX_PD_ENTRIES) list->entries[n++].deviceId = d.deviceId;
    // The scripted count may be larger than the ids present, or than the table has entries; the
    // entries themselves stop at SL_MAX_PD_ENTRIES.
    list->count = static_cast<uint32_t>(c.driveCount >= 0 ? static_cast<unsigned long>(c.driveCount) : n);
    return Answer();
}

/// Bytes of the patrol-read properties beyond the mode, which a write must hand back unchanged.
uint8_t patrolPropertyByte(const Controller& c, size_t i) { return static_cast<uint8_t>(0x40 + i + c.id); }

Answer answerControllerCommand(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    std::string bad;
    // Null for the commands without data. It is used only behind a checkCommon with a size above
    // 0.
    uint8_t* data = static_cast<uint8_t*>(blk->pData);
    switch (blk->cmd) {
    case SL_GET_PD_LIST: return answerDriveList(blk, c);
    case SL_GET_LD_LIST: {
        // Each case checks its block first and changes or fills something only after that, so a
        // refused block leaves the controller as it was.
        if (!(bad = checkCommon(blk, sizeof(SL_LD_LIST_T), true)).empty()) return refused(bad);
        SL_LD_LIST_T* list = static_cast<SL_LD_LIST_T*>(blk->pData);
        std::memset(list, 0, sizeof *list);
        size_t n = 0;
        for (const LogicalDrive& ld : c.logicalDrives) {
            if (n >= SL_MAX_LD) break;
            list->entries[n].targetId = ld.target;
            list->entries[n++].state = ld.state;
        }
        // Uses the scripted count if there is one, otherwise the number of entries filled.
        list->count = static_cast<uint32_t>(c.logicalDriveCount >= 0 ? c.logicalDriveCount : static_cast<long>(n));
        return Answer();
    }
    case SL_GET_PATROL_READ_STATUS_INFO: {
        if (!(bad = checkCommon(blk, sizeof(SL_PR_STATUS_T), true)).empty()) return refused(bad);
        SL_PR_STATUS_T* status = static_cast<SL_PR_STATUS_T*>(blk->pData);
        std::memset(status, 0, sizeof *status);
        status->state = c.patrolRunning ? SL_PR_STATE_RUNNING : 0;
        return Answer();
    }
    case SL_STOP_PATROL_READ_OPERATION:
    case SL_START_PATROL_READ_OPERATION:
        if (!(bad = checkCommon(blk, 0, true)).empty()) return refused(bad);
        // Starting a patrol read that runs, or stopping one that does not, succeeds as well.
        c.patrolRunning = blk->cmd == SL_START_PATROL_READ_OPERATION;
        return changedState();
    case SL_GET_PATROL_READ_PROPERTIES:
        if (!(bad = checkCommon(blk, sizeof(SL_PR_PROPERTIES_T), true)).empty()) return refused(bad);
        data[0] = c.patrolMode;
        // The filler depends on position and controller: byte 1 of controller 0 is 0x41, byte 3 of
        // controller 2 is 0x45. Bytes moved, or taken from another controller, do not match on the
        // way back.
        for (size_t i = 1; i < sizeof(SL_PR_PROPERTIES_T); ++i) data[i] = patrolPropertyByte(c, i);
        return Answer();
    case SL_SET_PATROL_READ_PROPERTIES: {
        // The reference is not required to be zero here because it carries the first 8 bytes of
        // the controller properties, compared below.
        if (!(bad = checkCommon(blk, sizeof(SL_PR_PROPERTIES_T), false)).empty()) return refused(bad);
        uint8_t expected[8];
        // Lowest byte first, the order in which the properties query hands them out:
        // 0x5052505200000001 becomes 01 00 00 00 52 50 52 50.
        for (int i = 0; i < 8; ++i) expected[i] = static_cast<uint8_t>(c.properties >> (8 * i));
        if (std::memcmp(expected, blk->reference, sizeof expected) != 0)
            return refused("reference is not the controller properties");
        // The program has to read the properties, change the mode and write all of them back. A
        // block built from zeros fails here, and the mode is taken over only after this check.
        for (size_t i = 1; i < sizeof(SL_PR_PROPERTIES_T); ++i)
            if (data[i] != patrolPropertyByte(c, i)) return refused("patrol-read properties changed beyond the mode");
        c.patrolMode = data[0];
        return changedState();
    }
    case SL_GET_CTRL_PROPERTIES:
        if (!(bad = checkCommon(blk, sizeof(SL_CTRL_PROPERTIES_T), true)).empty()) return refused(bad);
        for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(c.properties >> (8 * i));
        // The bytes behind the first 8 get a fixed filler; the write of the patrol properties uses
        // none of them.
        std::memset(data + 8, 0xC7, sizeof(SL_CTRL_PROPERTIES_T) - 8);
        return Answer();
    default: return withCode(kUnsupported);
    }
}

Answer answerDriveCommand(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    uint32_t size = 0;
    // Settles the size each command must have and turns away unknown commands, so the default case
    // of the second switch can only be SL_GET_LD_OF_PD.
    switch (blk->cmd) {
    case SL_GET_PD_INFO: size = sizeof(_MR_PD_INFO); break;
    case SL_GET_PD_PROGRESS: size = sizeof(SL_PD_PROGRESS_T); break;
    case SL_GET_LD_OF_PD: size = sizeof(SL_LD_OF_PD_T); break;
    default: return withCode(kUnsupported);
    }
    std::string bad = checkDriveBlock(blk, size);
    // The answer sets a few fields and leaves the rest as it came, so leftovers in the buffer
    // would look like drive data. The other two answers clear their buffer themselves.
    if (bad.empty() && blk->cmd == SL_GET_PD_INFO && !allZero(blk->pData, blk->dataSize))
        bad = "drive information not zeroed";
    if (!bad.empty()) return refused(bad);
    // Looked up after the block checks, so a malformed block is reported as such even when the
    // drive does not exist.
    Drive* d = findDrive(c, slGet16(blk->reference));
    if (d == nullptr) return withCode(kInvalidDevice);

    switch (blk->cmd) {
    case SL_GET_PD_INFO: {
        _MR_PD_INFO* info = static_cast<_MR_PD_INFO*>(blk->pData);
        info->driveKind = d->kind;
        info->securityFlags = d->locked ? MR_PD_SECURITY_LOCKED : 0;
        info->vendorId = d->vendor;
        info->deviceId = d->device;
        info->subVendorId = d->subVendor;
        info->subDeviceId = d->subDevice;
        return Answer();
    }
    case SL_GET_PD_PROGRESS: {
        SL_PD_PROGRESS_T* progress = static_cast<SL_PD_PROGRESS_T*>(blk->pData);
        std::memset(progress, 0, sizeof *progress);
        progress->active = d->copyback ? SL_PD_PROGRESS_COPYBACK : 0;
        return Answer();
    }
    default: {
        // Decided by whether the scenario gave lds at all, not by the length of the list; an empty
        // list is answered with a count of 0.
        if (!d->inLogicalDrives) return withCode(SL_ERR_PD_NOT_IN_LD);
        SL_LD_OF_PD_T* lds = static_cast<SL_LD_OF_PD_T*>(blk->pData);
        std::memset(lds, 0, sizeof *lds);
        size_t n = 0;
        for (uint8_t target : d->logicalDrives)
            if (n < SL_MAX_LD) lds->targetIds[n++] = target;
        lds->count = static_cast<uint32_t>(d->logicalDriveCount >= 0 ? d->logicalDriveCount : static_cast<long>(n));
        return Answer();
    }
    }
}

// Works like answerDriveCommand: the first switch fixes the size and leaves two commands, so what
// is not the information query below is the progress query.
Answer answerLogicalDriveCommand(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    uint32_t size = 0;
    switch (blk->cmd) {
    case SL_GET_LD_INFO: size = sizeof(SL_LD_INFO_T); break;
    case SL_GET_LD_PROGRESS: size = sizeof(SL_LD_PROGRESS_T); break;
    default: return withCode(kUnsupported);
    }
    std::string bad = checkLogicalDriveBlock(blk, size);
    if (!bad.empty()) return refused(bad);
    LogicalDrive* ld = findLogicalDrive(c, blk->reference[2]);
    if (ld == nullptr) return withCode(kInvalidDevice);
    // The buffer need not come zeroed; it is cleared here and a single byte is set.
    std::memset(blk->pData, 0, size);
    if (blk->cmd == SL_GET_LD_INFO)
        static_cast<SL_LD_INFO_T*>(blk->pData)->reconstructActive = ld->reconstruct;
    else
        static_cast<SL_LD_PROGRESS_T*>(blk->pData)->active = ld->progress;
    return Answer();
}

/// Empty when the encapsulated Identify Controller request is as the program must send it.
std::string checkIdentifyRequest(const SL_NVME_ENCAP_T* e) {
    // Each text names the part of the request that differs, and it ends up behind bad= in the log.
    if (e->flags != SL_NVME_ENCAP_FLAGS || !allZero(e->reserved0, sizeof e->reserved0)) return "byte 2-5";
    if (e->timeout != SL_NVME_ENCAP_TIMEOUT) return "bytes 6-7";
    if (e->sqeSize != SL_NVME_SQE_SIZE) return "submission size";
    // The expected submission entry is built and compared as a whole, so a command id, namespace
    // or any other field the program sets besides these two is refused.
    uint8_t sqe[64] = {0};
    sqe[NVME_SQE_OPCODE] = NVME_ADMIN_IDENTIFY;
    slPut32(sqe + NVME_SQE_CDW10, NVME_CNS_IDENTIFY_CONTROLLER);
    if (std::memcmp(sqe, e->sqe, sizeof sqe) != 0) return "submission entry";
    if (!allZero(e->reserved1, sizeof e->reserved1)) return "bytes 74-137";
    if (e->cqTag != SL_NVME_ENCAP_CQ_TAG) return "bytes 138-139";
    if (e->cqeSize != SL_NVME_CQE_SIZE) return "completion size";
    // These areas are for the answer, and have to arrive empty like the data area checked below.
    if (!allZero(e->cqe, sizeof e->cqe) || !allZero(e->reserved2, sizeof e->reserved2) ||
        !allZero(e->errorResponse, sizeof e->errorResponse))
        return "bytes 142-223";
    if (e->dataLength != SL_NVME_DATA_LENGTH) return "data length";
    if (!allZero(e->data, sizeof e->data)) return "data not zeroed";
    return "";
}

// Pads with blanks and adds no terminator, as Identify text fields have it: AB in 8 bytes is AB
// and six blanks. The text must fit the width, which takeText has checked.
void putText(char* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), text.size());
}

Answer answerNvmeEncap(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    std::string bad = checkCommon(blk, sizeof(SL_NVME_ENCAP_T), true);
    SL_NVME_ENCAP_T* e = static_cast<SL_NVME_ENCAP_T*>(blk->pData);
    // The header is read only when checkCommon found the size right and the pointer set.
    if (bad.empty()) bad = checkIdentifyRequest(e);
    if (!bad.empty()) return refused(bad);
    Drive* d = findDrive(c, e->deviceId);
    // A drive that is not NVMe cannot be reached this way and is answered like one that does not
    // exist.
    if (d == nullptr || (d->kind & MR_PD_KIND_MASK) != MR_PD_KIND_NVME) return withCode(kInvalidDevice);
    // Bit 0 of the completion's status field is the phase tag, so a status of 2 is stored as 4.
    // The call itself still returns success and fills the data; the program has to look at the
    // completion to see the error.
    slPut16(e->cqe + NVME_CQE_STATUS, static_cast<uint16_t>(d->nvmeStatus << 1));
    // The request's data came zeroed (checkIdentifyRequest).
    nvme_id_ctrl id;
    std::memset(&id, 0, sizeof id);
    // The structure is little-endian on the wire whatever the host is. The device and sub-device
    // ids have no place in it and are found only in the drive information.
    id.vid = htole16(d->vendor);
    id.ssvid = htole16(d->subVendor);
    putText(id.sn, sizeof id.sn, d->serial);
    putText(id.mn, sizeof id.mn, d->model);
    putText(id.fr, sizeof id.fr, d->firmware);
    std::memcpy(e->data, &id, sizeof id);
    return Answer();
}

// CDB numbers have their highest byte first: 00 10 00 is 4096.
uint32_t get24(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2]; }

/// Empty when the passthrough header is as the program must send it.
std::string checkScsiHeader(const _SL_LIB_CMD_PARAM_T* blk, const SL_SCSI_PASSTHRU_T* pt) {
    // The device is named twice, in the block and in the header, and both must agree.
    if (pt->deviceId != slGet16(blk->reference)) return "header device id is not the reference";
    if (pt->one != SL_SCSI_HEADER_ONE) return "bytes 2-3";
    if (!allZero(pt->reserved, sizeof pt->reserved)) return "bytes 5-7";
    if (pt->timeout != SL_SCSI_TIMEOUT) return "time-out";
    if (pt->scsiStatus != 0) return "SCSI status set";
    // A 10-byte command in a 16-byte field; the six bytes behind it must be zero.
    if (pt->cdbLength != 10 || !allZero(pt->cdb + 10, 6)) return "CDB length";
    if (!allZero(pt->sense, sizeof pt->sense)) return "sense set";
    // The caller has made sure that dataSize is at least the header size, otherwise this
    // difference would wrap around.
    if (pt->dataLength != blk->dataSize - SL_SCSI_HEADER_SIZE) return "data length is not the size less 64";
    if (pt->cdb[0] != kWriteBuffer) return "not WRITE BUFFER";
    if (pt->cdb[2] != 0 || pt->cdb[9] != 0) return "CDB bytes 2 and 9";
    return "";
}

// The first piece of a download empties the file and later ones are added at its end, so a
// repeated download does not grow the old image.
void writeImage(const Controller& c, const Drive& d, const uint8_t* piece, uint32_t length, bool fresh) {
    std::string path = gState.dir + "/" + imageFileName(kLibName, c.id & 0x00FFFFFFu, d.deviceId);
    std::ofstream out(path, fresh ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(piece), length);
}

Answer answerScsi(_SL_LIB_CMD_PARAM_T* blk, Controller& c) {
    // Image pieces vary in length, so the block's own size is passed and the size comparison
    // always holds. The lower limit and the length in the header are checked right after.
    std::string bad = checkDriveBlock(blk, blk->dataSize);
    if (bad.empty() && (blk->pData == nullptr || blk->dataSize < SL_SCSI_HEADER_SIZE)) bad = "no passthrough header";
    if (!bad.empty()) return refused(bad);
    SL_SCSI_PASSTHRU_T* pt = static_cast<SL_SCSI_PASSTHRU_T*>(blk->pData);
    if (!(bad = checkScsiHeader(blk, pt)).empty()) return refused(bad);
    Drive* d = findDrive(c, pt->deviceId);
    if (d == nullptr) return withCode(kInvalidDevice);

    const uint8_t* cdb = pt->cdb;
    // Carries no data, and offset and length must be zero. It is also accepted without a download
    // before it; the state file then shows activated=yes with 0 image bytes.
    if (cdb[1] == kModeActivateDeferred) {
        if (pt->direction != SL_DIR_NONE || pt->dataLength != 0 || !allZero(cdb + 3, 6))
            return refused("activate carries data");
        d->activated = true;
        ++d->activations;
        return changedState();
    }
    if (cdb[1] != kModeDownloadDeferred) return refused("WRITE BUFFER mode");
    const uint32_t offset = get24(cdb + 3), length = get24(cdb + 6);
    if (pt->direction != SL_DIR_TO_DRIVE) return refused("download direction");
    if (length != pt->dataLength) return refused("CDB length is not the data length");
    if (length == 0 || length > kMaxPiece) return refused("piece length " + std::to_string(length));
    // Offset 0 begins a new image at any time, also after a short piece or in the middle of
    // another download.
    const bool fresh = offset == 0;
    // A piece under 4096 bytes ends the image. For 10000 bytes the offsets are 0, 4096 and 8192
    // with lengths 4096, 4096 and 1808, and after that only a new start is taken.
    if (!fresh && d->shortPiece) return refused("piece after a short piece");
    // Pieces must follow each other without gap, overlap or repetition, since the image file is
    // only ever added to.
    if (!fresh && offset != d->received)
        return refused("offset " + std::to_string(offset) + " != " + std::to_string(d->received));
    if (fresh) {
        d->received = 0;
        d->pieces = 0;
        d->activated = false;
    }
    writeImage(c, *d, pt->data, length, fresh);
    d->received += length;
    ++d->pieces;
    // Noted after the piece is accepted, for the check on the next one.
    d->shortPiece = length < kMaxPiece;
    // Does not report a change, although the counters moved; see processBlock.
    return Answer();
}

/// A scripted failure: its code, and for a passthrough block its SCSI status with sense data.
Answer answerFailure(_SL_LIB_CMD_PARAM_T* blk, const FailRule& r) {
    // The header is filled only when the block is a SCSI passthrough with room for it; on any
    // other call scsi= has no effect and just the code is returned.
    if (r.scsiStatus >= 0 && blk->cmdType == SL_CMD_TYPE_PASSTHROUGH && blk->cmd == SL_SCSI_PASSTHRU &&
        blk->pData != nullptr && blk->dataSize >= SL_SCSI_HEADER_SIZE) {
        SL_SCSI_PASSTHRU_T* pt = static_cast<SL_SCSI_PASSTHRU_T*>(blk->pData);
        pt->scsiStatus = static_cast<uint8_t>(r.scsiStatus);
        pt->sense[0] = 0x70;  // fixed format: ILLEGAL REQUEST, invalid field in CDB
        pt->sense[2] = 0x05;
        // Number of sense bytes that follow this one, 18 in all, which takes in the additional
        // code at byte 12.
        pt->sense[7] = 10;
        pt->sense[12] = 0x24;
    }
    return withCode(r.rc);
}

Answer answer(_SL_LIB_CMD_PARAM_T* blk) {
    // Before everything else, so no command, not even the initialisation, can succeed on a
    // half-read scenario.
    if (!gState.error.empty()) return withCode(kScenarioBroken);
    const bool isLibrary = blk->cmdType == SL_CMD_TYPE_LIBRARY;
    const bool isInit = isLibrary && blk->cmd == SL_INIT_LIB;
    const bool isExit = isLibrary && blk->cmd == SL_EXIT_LIB;
    // Calls refused here do not reach the fail rules and so do not count towards nth.
    if (!isInit && !isExit && !gState.initialised) return withCode(kNotInitialised);
    // Comes before the block is checked or carried out. A download piece that is made to fail is
    // neither stored nor counted, so the program can send it again at the same offset; a failing
    // block is not checked for its form.
    if (const FailRule* r = scriptedFailure(blk)) return answerFailure(blk, *r);
    if (isInit) return answerInit(blk);
    if (isExit) return answerExit(blk);
    if (isLibrary) return blk->cmd == SL_GET_CTRL_LIST ? answerControllerList(blk) : withCode(kUnsupported);

    // Library commands are done with above; from here on each command needs a controller of this
    // library.
    Controller* c = findController(blk->ctrlId);
    if (c == nullptr) return withCode(SL_ERR_INVALID_CTRL);
    switch (blk->cmdType) {
    case SL_CMD_TYPE_CONTROLLER: return answerControllerCommand(blk, *c);
    case SL_CMD_TYPE_PHYSICAL_DRIVE: return answerDriveCommand(blk, *c);
    case SL_CMD_TYPE_LOGICAL_DRIVE: return answerLogicalDriveCommand(blk, *c);
    case SL_CMD_TYPE_PASSTHROUGH:
        if (blk->cmd == SL_NVME_ENCAP_PASSTHRU) return answerNvmeEncap(blk, *c);
        if (blk->cmd == SL_SCSI_PASSTHRU) return answerScsi(blk, *c);
        return withCode(kUnsupported);
    default: return withCode(kUnsupported);
    }
}

uint32_t processBlock(_SL_LIB_CMD_PARAM_T* blk) {
    // Must come first: it sets the folder the log is written to, also for the null block below.
    loadScenario();
    if (blk == nullptr) {
        appendLog(kLibName + " block=null rc=0x80ff bad=null block");
        return kMalformed;
    }
    // Built before the command is answered, because the answer is written into the same block and
    // buffer, and the log is to show what the program sent.
    std::string line = kLibName + " block=" + blockText(blk) + " in=" + inputText(blk);
    Answer a = answer(blk);
    // A malformed block returns its own code whatever rc the answer carried.
    if (!a.bad.empty()) a.rc = kMalformed;
    char rc[16];
    std::snprintf(rc, sizeof rc, "0x%x", a.rc);
    line += std::string(" rc=") + rc;
    if (!a.bad.empty()) line += " bad=" + a.bad;
    appendLog(line);
    // Written when something changed, not per download piece, so large
    // images stay quick; the activation or the exit after a download writes it.
    if (gState.error.empty() && a.changed) writeState();
    return a.rc;
}

}  // namespace

#ifdef FAKE_ENTRY
// Exported under its plain C name with default visibility, so that dlsym finds it by the symbol
// given to the build.
extern "C" __attribute__((visibility("default"))) uint32_t FAKE_ENTRY(_SL_LIB_CMD_PARAM_T* pCmd) {
    return processBlock(pCmd);
}
#else
// The build without an entry symbol still exports something under another name.
extern "C" __attribute__((visibility("default"))) uint32_t FakeStoreLibWithoutEntry(_SL_LIB_CMD_PARAM_T* pCmd) {
    return processBlock(pCmd);
}
#endif
