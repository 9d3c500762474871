// A simulated server described as plain text (format in simserver/README.md):
// its controller nodes with their drives, sysfs attributes, extra /dev
// entries, the package directory's files and the fake system tools.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "NvmeSim.h"

namespace nvmesim {

/// One entry of the package directory the program runs in.
struct PackageFile {
    enum Kind { Copy, Text, Bytes, Directory };
    std::string dest;  ///< relative to the package directory
    Kind kind = Text;
    std::string value;  ///< Copy: source path (absolute or relative to the scenario); Text: content
    size_t bytes = 0;   ///< Bytes: length of the generated content (patternBytes)
};

/// A command found first on PATH: logs its arguments, prints, exits.
struct FakeTool {
    std::string name;
    int exitCode = 0;
    std::string output;
};

/// A /dev entry with no controller behind it (a namespace node, nvme100...).
struct ExtraNode {
    std::string name;
    bool directory = false;
};

struct Scenario {
    std::vector<ControllerConfig> controllers;
    std::vector<ExtraNode> nodes;
    std::vector<PackageFile> files;
    std::vector<FakeTool> tools;  ///< on top of defaultTools(), same name replaces
    std::vector<std::pair<std::string, std::string>> env;  ///< extra environment of the program
    std::string rawSysfs;  ///< umockdev records given in the scenario as they stand
    std::string baseDir;   ///< directory relative sources are taken from

    /// umockdev text of every sysfs device: the generated records of each
    /// controller, then the raw ones.
    std::string sysfsText() const;
};

/// Parses scenario text; false with "line N: ..." in `error` on a mistake.
bool parseScenario(const std::string& text, Scenario& out, std::string& error);
/// Reads and parses a scenario file; relative sources are taken beside it.
bool loadScenario(const std::string& path, Scenario& out, std::string& error);

/// The tools every simulated server fakes: module and package tools that
/// must never touch the machine.
std::vector<FakeTool> defaultTools();

/// Deterministic content for generated files (`file DEST bytes=N`).
std::string patternBytes(size_t count);

/// Writes the sysfs part of umockdev text as plain files under root (root/sys/...,
/// class and bus links, root/dev entries for N: lines), for tests that read
/// sysfs through os::files() instead of umockdev.
bool writeSysfsTree(const std::string& umockdevText, const std::string& root, std::string& error);

}  // namespace nvmesim
