#include "QuarnMount.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "FatLabel.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "QuarnLog.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {

const int kMountTries = 60;

// What stands at a mount directory's name.
enum class Entry { Absent, RootsDirectory, Other };

Entry entryAt(const std::string& dir) {
    struct stat st;
    if (::lstat(os::files().resolve(dir).c_str(), &st) != 0) return errno == ENOENT ? Entry::Absent : Entry::Other;
    return S_ISDIR(st.st_mode) && st.st_uid == 0 ? Entry::RootsDirectory : Entry::Other;
}

void logLeftAlone(const CLogSite& site, const std::string& dir) {
    logQuarnMsg(site, dir + " is a link or not root's own directory: left alone");
}

bool octalDigit(char c) { return c >= '0' && c <= '7'; }

// A mountinfo field with its octal escapes ("\040" for a blank) decoded.
std::string unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octalDigit(field[i + 1]) && octalDigit(field[i + 2]) &&
            octalDigit(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

// grep's output is discarded, so only the echoed status reaches strtol: "1" and a newline give 1
// when no line matches.
long sgModuleTest() { return std::strtol(executeCmd("lsmod | grep -w sg >/dev/null;echo $?").c_str(), nullptr, 10); }

bool tmpShutToOthers() {
    struct stat st;
    return ::stat(os::files().resolve(RHatPartDir).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           ((st.st_mode & S_ISVTX) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

bool ownMountDir(const CLogSite& site, const std::string& dir) {
    // Nothing under a /tmp open to others was mounted by the program.
    if (!tmpShutToOthers()) return false;
    const Entry entry = entryAt(dir);
    if (entry == Entry::Other) logLeftAlone(site, dir);
    return entry == Entry::RootsDirectory;
}

bool mountSourcesOn(const std::string& dir, std::vector<std::string>& sources) {
    sources.clear();
    std::string table;
    if (!os::fileSystem().mountInfo(table)) return false;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        // "id parent major:minor root mount-point options [optional...] - type source super-options",
        // parted by single blanks: a blank, tab, line end or backslash in a
        // field is escaped, any other byte (a carriage return too) stands as it is.
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string word; std::getline(words, word, ' ');) fields.push_back(word);
        if (fields.size() < 9) continue;
        const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
        if (fields.end() - separator < 3) continue;
        if (unescaped(fields[4]) == dir) sources.push_back(unescaped(*(separator + 2)));
    }
    return true;
}

bool partitionMountedOn(const CLogSite& site, const std::string& dir, const std::string& name) {
    std::vector<std::string> sources;
    if (!mountSourcesOn(dir, sources)) {
        logQuarnMsg(site, "/proc/self/mountinfo cannot be read: nothing on " + dir + " is unmounted");
        return false;
    }
    if (sources.empty()) return false;
    if (labelMatches(getLabel(sources.back()), name)) return true;
    logQuarnMsg(site, dir + " holds a mount that is not " + name + "'s (" + sources.back() + "): left mounted");
    return false;
}

bool removeMountDir(const CLogSite& site, const std::string& dir, const std::string& command) {
    std::vector<std::string> sources;
    if (!mountSourcesOn(dir, sources) || !sources.empty()) {
        logQuarnMsg(site, "Mount directory still in use, left in place: " + dir);
        return false;
    }
    os::shell().system(command);
    return true;
}

bool replaceableLink(const std::string& path) {
    const std::string host = os::files().resolve(path);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return false;
    return ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool makeMountPoint(const CLogSite& site, const std::string& name, const std::string& device) {
    // Where others may rename or replace root's entries, a check of the
    // mount directory proves nothing about what the mount will meet.
    if (!tmpShutToOthers()) {
        logQuarnMsg(site, RHatPartDir + " is open to other users (not root's, or writable by others without the "
                                        "sticky bit): nothing is mounted under it");
        return false;
    }
    const std::string dir = RHatPartDir + name;
    const std::string mkdir = "mkdir -p " + dir;
    logQuarnMsg(site, "Creating directory " + mkdir);
    // mkdir -p also succeeds through a link planted meanwhile, and then
    // makes nothing: only root's own real directory standing there
    // afterwards is a mount point. In the sticky /tmp nobody else can
    // rename or replace it before the mount.
    Entry entry = entryAt(dir);
    const bool made = entry != Entry::Other && os::shell().system(mkdir) == 0;
    if (made) entry = entryAt(dir);
    if (!made || entry != Entry::RootsDirectory) {
        if (entry == Entry::Other) logLeftAlone(site, dir);
        logQuarnMsg(site, "mkdir failed");
        return false;
    }
    logQuarnMsg(site, "Directory Created");
    const std::string link = "ln -sf " + device + " " + StatSecQrnDev + name;
    logQuarnMsg(site, "Creating Link " + link);
    // A directory at the link's name would take the link inside it, and no
    // mount of it could ever succeed: refused without running ln.
    if (!replaceableLink(StatSecQrnDev + name) || os::shell().system(link) != 0) {
        logQuarnMsg(site, "Link creation failed");
        if (ownMountDir(site, dir)) removeMountDir(site, dir, "rm -rf " + dir);
        return false;
    }
    logQuarnMsg(site, "Link created");
    return true;
}

bool mountWithRetries(const CLogSite& site, const std::string& name, const std::string& command,
                      const char* mountedLine) {
    for (int attempt = 0; attempt < kMountTries; ++attempt) {
        CPlatformLayer::Sleep(1);
        if (os::shell().system(command) == 0) {
            logQuarnMsg(site, mountedLine);
            return true;
        }
        logQuarnMsg(site, "Mount Failed. Re-trying");
    }
    logQuarnMsg(site, "mount failed");
    const std::string dir = RHatPartDir + name;
    if (ownMountDir(site, dir)) removeMountDir(site, dir, "rm -rf " + dir);
    os::shell().system("rm -f " + StatSecQrnDev + name);
    return false;
}
