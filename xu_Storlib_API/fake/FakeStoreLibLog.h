// Reading the stand-in storelib's call log ("storelib-calls.log") and its
// state files back in tests: one log entry per command block the libraries
// received; per library the patrol read of each controller and the firmware
// download of each drive as the last command left them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "StoreLibTypes.h"

namespace fakestorelib {

const char* const kScenarioFile = "storelib-scenario.txt";
const char* const kCallLogFile = "storelib-calls.log";

/// State file of one library build ("storelib" -> "storelib-state.txt").
inline std::string stateFileName(const std::string& lib) { return lib + "-state.txt"; }

/// Image a drive received, reassembled from its download pieces.
inline std::string imageFileName(const std::string& lib, uint32_t ctrlId, uint16_t deviceId) {
    return lib + "-image-" + std::to_string(ctrlId) + "-" + std::to_string(deviceId) + ".bin";
}

// Codes of the stand-in beyond those the program knows.
constexpr uint32_t kInvalidDevice = 0x800C;
constexpr uint32_t kScenarioBroken = 0x80FC;
constexpr uint32_t kNotInitialised = 0x80FD;
constexpr uint32_t kUnsupported = 0x80FE;
constexpr uint32_t kMalformed = 0x80FF;

/// One block as a library received it.
struct Call {
    std::string lib;             ///< build that received it ("storelib", "storelibir", ...)
    std::string block;           ///< 80 hex digits; the data pointer shows as p... or 0...
    std::vector<uint8_t> input;  ///< data buffer as received, trailing zeros left out
    uint32_t rc = 0;
    std::string bad;             ///< why the block was refused, empty when well formed

    uint8_t byte(size_t offset) const {
        return static_cast<uint8_t>(std::strtoul(block.substr(2 * offset, 2).c_str(), nullptr, 16));
    }
    uint8_t type() const { return byte(0); }
    uint8_t cmd() const { return byte(1); }
    uint32_t ctrlId() const {
        return byte(4) | (byte(5) << 8) | (byte(6) << 16) | (static_cast<uint32_t>(byte(7)) << 24);
    }
    uint16_t deviceId() const { return static_cast<uint16_t>(byte(8) | (byte(9) << 8)); }
    bool hasData() const { return block.size() == 80 && block[64] == 'p'; }
};

inline std::string toHex(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

inline std::vector<uint8_t> fromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

/// Value of " key=" in a line up to the next blank ("bad=" takes the rest).
inline std::string field(const std::string& line, const std::string& key) {
    std::string marker = " " + key + "=";
    size_t at = line.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    if (key == "bad") return line.substr(at);
    return line.substr(at, line.find(' ', at) - at);
}

/// Every line of the log, in order.
inline std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// The block lines of the log, in order (scenario errors left out).
inline std::vector<Call> readCalls(const std::string& path) {
    std::vector<Call> calls;
    for (const std::string& line : readLines(path)) {
        if (line.find(" block=") == std::string::npos) continue;
        Call c;
        c.lib = line.substr(0, line.find(' '));
        c.block = field(line, "block");
        std::string in = field(line, "in");
        if (in != "-") c.input = fromHex(in);
        c.rc = static_cast<uint32_t>(std::strtoul(field(line, "rc").c_str(), nullptr, 16));
        c.bad = field(line, "bad");
        calls.push_back(c);
    }
    return calls;
}

/// The log form of a block: 40 bytes in hex, the data pointer masked.
inline std::string blockHex(uint8_t type, uint8_t cmd, uint8_t option, uint32_t ctrlId,
                            const std::vector<uint8_t>& reference, const std::vector<uint8_t>& param,
                            uint32_t dataSize, bool hasData) {
    uint8_t raw[32] = {0};
    raw[0] = type;
    raw[1] = cmd;
    raw[2] = option;
    slPut32(raw + 4, ctrlId);
    for (size_t i = 0; i < reference.size() && i < 8; ++i) raw[8 + i] = reference[i];
    for (size_t i = 0; i < param.size() && i < 8; ++i) raw[16 + i] = param[i];
    slPut32(raw + 28, dataSize);
    return toHex(raw, sizeof raw) + std::string(16, hasData ? 'p' : '0');
}

/// One line of a state file: its words after the first two (or three for a
/// drive) as key=value pairs.
struct StateEntry {
    std::map<std::string, std::string> values;
    std::string operator[](const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? "" : it->second;
    }
};

/// A library's end state: controllers by id, drives by "ctrl/dev" (decimal).
struct LibraryState {
    std::map<uint32_t, StateEntry> controllers;
    std::map<std::string, StateEntry> drives;
    bool present = false;
};

inline LibraryState readState(const std::string& path) {
    LibraryState state;
    std::ifstream in(path);
    state.present = in.is_open();
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string what, ctrl, dev, word;
        words >> what >> ctrl;
        if (what == "drive") words >> dev;
        StateEntry entry;
        while (words >> word) {
            size_t eq = word.find('=');
            if (eq != std::string::npos) entry.values[word.substr(0, eq)] = word.substr(eq + 1);
        }
        if (what == "controller")
            state.controllers[static_cast<uint32_t>(std::strtoul(ctrl.c_str(), nullptr, 10))] = entry;
        else if (what == "drive")
            state.drives[ctrl + "/" + dev] = entry;
    }
    return state;
}

}  // namespace fakestorelib
