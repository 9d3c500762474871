// The simulated server: builds a package directory and a umockdev testbed
// (sysfs tree and /dev nodes) from a scenario, answers the NVMe admin ioctl of
// every controller node from the simulated devices, runs the program in the
// package directory inside a private mount namespace with fake system tools
// first on PATH, and writes what the program printed and what every device
// saw. Usage and the scenario format: simserver/README.md.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "FatImage.h"
#include "FlashStoreSim.h"
#include "NvmeSim.h"
#include "OsServices.h"
#include "Scenario.h"
#include "SimIpmiUmockdev.h"
#include "StoreDisks.h"
#include "UsbDiskUmockdev.h"
#include "UsbDisks.h"

extern char** environ;

namespace {

constexpr int kExitRan = 0;
constexpr int kExitSetup = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoPreload = 77;  // ctest's skip code: umockdev cannot be used here

const char* const kPreload = "libumockdev-preload.so.0";
// Speeds the program's clock for `clock speed=N`: its sleeps and time-outs
// (sleep, nanosleep, poll, select) are N times shorter.
const char* const kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
const char* const kProgramName = "nvmepcissd";

struct Options {
    std::string scenario;
    std::string work;
    std::string binary = NVMEPCISSD_DEFAULT_BINARY;
    std::vector<std::pair<std::string, std::string>> files;  // dest, source
    unsigned timeoutSeconds = 120;
    std::vector<std::string> args;
};

[[noreturn]] void fail(int code, const std::string& message) {
    std::cerr << "simserver: " << message << "\n";
    std::exit(code);
}

void usage() {
    fail(kExitUsage,
         "usage: simserver --scenario FILE --work DIR [--binary PATH] [--file DEST=SOURCE]... "
         "[--timeout SECONDS] [-- PROGRAM ARGUMENTS...]");
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--") {
            o.args.assign(argv + i + 1, argv + argc);
            break;
        } else if (a == "--scenario") {
            o.scenario = value();
        } else if (a == "--work") {
            o.work = value();
        } else if (a == "--binary") {
            o.binary = value();
        } else if (a == "--file") {
            std::string f = value();
            size_t eq = f.find('=');
            if (eq == std::string::npos || eq == 0) usage();
            o.files.emplace_back(f.substr(0, eq), f.substr(eq + 1));
        } else if (a == "--timeout") {
            o.timeoutSeconds = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 10));
        } else {
            usage();
        }
    }
    if (o.scenario.empty() || o.work.empty()) usage();
    return o;
}

bool makeDirs(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        if (::mkdir(path.substr(0, pos).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void removeTree(const std::string& path) {
    ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && !makeDirs(path.substr(0, slash))) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out) && ::chmod(path.c_str(), mode) == 0;
}

bool readWhole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return true;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::string content;
    struct stat st;
    if (::stat(from.c_str(), &st) != 0 || !readWhole(from, content)) return false;
    return writeFile(to, content, st.st_mode & 0777);
}

std::string absolute(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) fail(kExitSetup, path + ": " + std::strerror(errno));
    std::string out = real;
    std::free(real);
    return out;
}

// Where a path that may not exist yet would lie: its nearest existing
// ancestor resolved, the rest as written.
std::string prospectivePath(const std::string& path) {
    std::string head = path;
    if (head.empty() || head[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        head = std::string(cwd != nullptr ? cwd : ".") + "/" + path;
        std::free(cwd);
    }
    std::string tail;
    for (;;) {
        if (char* real = ::realpath(head.c_str(), nullptr)) {
            std::string out = real;
            std::free(real);
            return out == "/" && !tail.empty() ? tail : out + tail;
        }
        const size_t slash = head.rfind('/');
        if (slash == std::string::npos) return head + tail;
        tail = head.substr(slash) + tail;
        head = slash == 0 ? "/" : head.substr(0, slash);
    }
}

// The program gets a private /tmp, which would hide a work directory there,
// and its preload list, which names a library in it, is split at blanks and
// colons.
void refuseWorkPath(const std::string& work) {
    if (work == "/tmp" || work.compare(0, 5, "/tmp/") == 0)
        fail(kExitUsage, "the work directory must not lie under /tmp: the program gets a private /tmp (" + work + ")");
    if (work.find_first_of(" \t\n:") != std::string::npos)
        fail(kExitUsage, "the work directory's path must not hold blanks or colons: the program's preload list "
                         "names a library in it (" + work + ")");
}

// The package directory: the program itself and the scenario's files.
void buildPackage(const Options& o, const simscenario::Scenario& s, const std::string& pkg) {
    if (!makeDirs(pkg) || !copyFile(o.binary, pkg + "/" + kProgramName))
        fail(kExitSetup, "cannot put " + o.binary + " into " + pkg);
    for (const simscenario::PackageFile& f : s.files) {
        std::string dest = pkg + "/" + f.dest;
        bool ok = true;
        switch (f.kind) {
        case simscenario::PackageFile::Copy:
            ok = copyFile(f.value[0] == '/' ? f.value : s.baseDir + "/" + f.value, dest);
            break;
        case simscenario::PackageFile::Text:
            ok = writeFile(dest, f.value);
            break;
        case simscenario::PackageFile::Bytes:
            ok = writeFile(dest, simscenario::patternBytes(f.bytes));
            break;
        case simscenario::PackageFile::Directory:
            ok = makeDirs(dest);
            break;
        case simscenario::PackageFile::Fifo:
            ok = makeDirs(dest.substr(0, dest.rfind('/'))) && ::mkfifo(dest.c_str(), 0644) == 0;
            break;
        case simscenario::PackageFile::Link:
            ok = makeDirs(dest.substr(0, dest.rfind('/'))) && ::symlink(f.value.c_str(), dest.c_str()) == 0;
            break;
        }
        if (!ok) fail(kExitSetup, "cannot write " + dest);
    }
    for (const auto& f : o.files)
        if (!copyFile(f.second, pkg + "/" + f.first)) fail(kExitSetup, "cannot copy " + f.second);
}

// The one file in the package's payload folder, which the drives' images are
// compared with; false when there is none or more than one.
bool readPayload(const std::string& pkg, std::string& bytes) {
    DIR* dir = ::opendir((pkg + "/payload").c_str());
    if (dir == nullptr) return false;
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        struct stat st;
        std::string path = pkg + "/payload/" + e->d_name;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
    }
    ::closedir(dir);
    return names.size() == 1 && readWhole(names[0], bytes);
}

// Bytes a tree takes on tmpfs, which counts whole pages per file.
size_t treePages(const std::string& path) {
    static size_t total;
    total = 0;
    ::nftw(
        path.c_str(),
        [](const char*, const struct stat* st, int, struct FTW*) {
            if (S_ISREG(st->st_mode) || S_ISLNK(st->st_mode)) total += (static_cast<size_t>(st->st_size) + 4095) / 4096;
            return 0;
        },
        16, FTW_PHYS);
    return total * 4096;
}

// Shell lines, run in the private mount namespace before the program, that
// put each such folder on a tmpfs of its own holding the folder's files; a
// full one then gets a filler file that takes every byte left (64 KiB and
// what page rounding leaves), so that any further write fails with ENOSPC.
std::string fullFolders(const simscenario::Scenario& s, const std::string& pkg) {
    std::string script;
    for (const simscenario::FullDirectory& d : s.fullDirs) {
        const std::string dir = d.dir == "." ? pkg : pkg + "/" + d.dir;
        if (!makeDirs(dir)) fail(kExitSetup, "cannot create " + dir);
        const std::string size = std::to_string(treePages(dir) + 64 * 1024 + 64 * 4096);
        const std::string q = os::shellQuote(dir);
        script += "keep=$(mktemp -d /tmp/.fullfs.XXXXXX) && cp -a " + q + "/. \"$keep\"/ && /bin/mount -t tmpfs -o size=" +
                  (d.full ? size : std::string("16m")) + " tmpfs " + q + " && cp -a \"$keep\"/. " + q +
                  "/ && rm -rf \"$keep\" || exit 125; ";
        if (d.full) script += "dd if=/dev/zero of=" + q + "/.fill bs=4096 2>/dev/null; ";
    }
    return script;
}

// Shell lines, run in the namespace once the program has ended (before what
// it left mounted is unmounted), that note in usb/fullfs-state whether each
// such folder is still a mount of its own ("fullfs DIR mounted" or
// "unmounted"; "tmpfs DIR ..." alike) and, for a tmpfs folder, every entry
// seen there: "tmpfs DIR file PATH md5=..." or "tmpfs DIR entry PATH".
std::string fullFoldersStillMounted(const simscenario::Scenario& s, const std::string& pkg) {
    std::string script;
    for (const simscenario::FullDirectory& d : s.fullDirs) {
        const std::string dir = d.dir == "." ? pkg : pkg + "/" + d.dir;
        const std::string prefix = os::shellQuote((d.full ? "fullfs " : "tmpfs ") + d.dir);
        script += "if mountpoint -q " + os::shellQuote(dir) + "; then state=mounted; else state=unmounted; fi; " +
                  "echo " + prefix + " $state >> \"$usb/fullfs-state\"\n";
        if (d.full) continue;
        script += "( cd " + os::shellQuote(dir) + " && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do "
                  "if [ -f \"$p\" ] && [ ! -L \"$p\" ]; then printf '%s file %s md5=%s\\n' " + prefix +
                  " \"${p#./}\" \"$(md5sum < \"$p\" | cut -d' ' -f1)\"; "
                  "else printf '%s entry %s\\n' " + prefix + " \"${p#./}\"; fi; done ) >> \"$usb/fullfs-state\"\n";
    }
    return script;
}

// What another user planted in the program's /tmp (the work directory's
// tmp/, bound over /tmp): links to package paths, directories of an owner.
void plantTmpEntries(const simscenario::Scenario& s, const std::string& tmp, const std::string& pkg) {
    for (const simscenario::TmpEntry& e : s.tmpEntries) {
        const std::string path = tmp + "/" + e.name;
        const std::string target = e.target == "." ? pkg : pkg + "/" + e.target;
        const bool ok = e.link ? ::symlink(target.c_str(), path.c_str()) == 0
                               : ::mkdir(path.c_str(), 0755) == 0 && ::chown(path.c_str(), e.owner, e.owner) == 0;
        if (!ok) fail(kExitSetup, "cannot plant " + path + ": " + std::strerror(errno));
    }
}

// Another user's process for each `tmp-race` line: it plants the link
// /tmp/NAME to its package path and removes it again, 300 microseconds each
// way, for as long as the program runs, and counts the links it planted. It
// only ever creates and unlinks that name (a directory there stays: in the
// sticky /tmp it is not its own). Stopped once the program has ended; its
// last link goes with it.
class TmpRaces {
public:
    TmpRaces(const simscenario::Scenario& s, const std::string& tmp, const std::string& pkg) : m_tmp(tmp) {
        if (s.tmpRaces.empty()) return;
        void* shared = ::mmap(nullptr, s.tmpRaces.size() * sizeof(std::atomic<unsigned long>), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) fail(kExitSetup, "cannot share the race counters");
        m_counts = static_cast<std::atomic<unsigned long>*>(shared);
        m_size = s.tmpRaces.size();
        for (size_t i = 0; i < m_size; ++i) new (&m_counts[i]) std::atomic<unsigned long>(0);
        const int dir = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) fail(kExitSetup, "cannot open " + tmp);
        for (size_t i = 0; i < m_size; ++i) {
            const simscenario::TmpRace& r = s.tmpRaces[i];
            Race race{r.name, r.target == "." ? pkg : pkg + "/" + r.target, -1};
            race.pid = ::fork();
            if (race.pid == 0) flip(dir, race, r.owner, m_counts[i]);
            if (race.pid < 0) fail(kExitSetup, "fork failed");
            m_races.push_back(race);
        }
        ::close(dir);
    }
    ~TmpRaces() { stop(); }

    void stop() {
        for (Race& r : m_races) {
            if (r.pid <= 0) continue;
            ::kill(r.pid, SIGKILL);
            ::waitpid(r.pid, nullptr, 0);
            r.pid = -1;
            const std::string path = m_tmp + "/" + r.name;
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            if (n >= 0 && std::string(target, static_cast<size_t>(n)) == r.target) ::unlink(path.c_str());
        }
    }

    /// "tmp-race NAME links=N" per line, once stopped.
    std::string endState() const {
        std::string out;
        for (size_t i = 0; i < m_races.size(); ++i)
            out += "tmp-race " + m_races[i].name + " links=" + std::to_string(m_counts[i].load()) + "\n";
        return out;
    }

private:
    struct Race {
        std::string name, target;
        pid_t pid;
    };

    // The child: only system calls from here on.
    [[noreturn]] static void flip(int dir, const Race& race, unsigned owner, std::atomic<unsigned long>& count) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setgroups(0, nullptr) != 0 || ::setgid(owner) != 0 || ::setuid(owner) != 0) ::_exit(1);
        const struct timespec pause = {0, 300 * 1000};
        for (;;) {
            if (::symlinkat(race.target.c_str(), dir, race.name.c_str()) == 0) ++count;
            ::nanosleep(&pause, nullptr);
            ::unlinkat(dir, race.name.c_str(), 0);
            ::nanosleep(&pause, nullptr);
        }
    }

    std::string m_tmp;
    std::vector<Race> m_races;
    std::atomic<unsigned long>* m_counts = nullptr;
    size_t m_size = 0;
};

// Fake commands first on PATH: each appends its name and arguments to the
// tool log, prints its scripted output and exits with its scripted status.
void buildTools(const simscenario::Scenario& s, const std::string& bin, const std::string& log) {
    std::vector<simscenario::FakeTool> tools = simscenario::defaultTools();
    for (const simscenario::FakeTool& t : s.tools) {
        bool replaced = false;
        for (simscenario::FakeTool& d : tools)
            if (d.name == t.name) d = t, replaced = true;
        if (!replaced) tools.push_back(t);
    }
    for (const simscenario::FakeTool& t : tools) {
        std::string script = "#!/bin/sh\n{ printf '%s' " + os::shellQuote(t.name) +
                             "; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " +
                             os::shellQuote(log) + "\nprintf '%s' " + os::shellQuote(t.output) +
                             "\nexit " + std::to_string(t.exitCode) + "\n";
        if (!writeFile(bin + "/" + t.name, script, 0755)) fail(kExitSetup, "cannot write tool " + t.name);
    }
}

// The ioctl handler runs on umockdev's worker thread; the Bus locks itself.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* bus = static_cast<nvmesim::Bus*>(user);
    std::string node = bus->nodeOf(umockdev_ioctl_client_get_devnode(client));
    if (node.empty()) return FALSE;
    unsigned long request = umockdev_ioctl_client_get_request(client);
    int err = 0;
    int result = -1;
    if (request != NVME_IOCTL_ADMIN_CMD) {
        result = bus->ioctl(node, request, nullptr, nullptr, 0, err);
        umockdev_ioctl_client_complete(client, result, err);
        return TRUE;
    }
    GError* error = nullptr;
    UMockdevIoctlData* block =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(nvme_passthru_cmd), &error);
    if (block == nullptr) {
        g_clear_error(&error);
        bus->addViolation(node + ": the command block could not be read");
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    auto* cmd = reinterpret_cast<nvme_passthru_cmd*>(block->data);
    UMockdevIoctlData* buffer = nullptr;
    if (cmd->addr != 0 && cmd->data_len != 0) {
        buffer = umockdev_ioctl_data_resolve(block, offsetof(nvme_passthru_cmd, addr), cmd->data_len, &error);
        g_clear_error(&error);
    }
    uint8_t* data = buffer != nullptr ? buffer->data : nullptr;
    size_t len = buffer != nullptr ? static_cast<size_t>(buffer->data_len) : 0;
    result = bus->ioctl(node, request, cmd, data, len, err);
    umockdev_ioctl_client_complete(client, result, err);
    if (buffer != nullptr) g_object_unref(buffer);
    g_object_unref(block);
    return TRUE;
}

// The management controller of the scenario: its table of answers and its
// script of steps.
void configureBmc(const simscenario::BmcConfig& config, ipmisim::SimIpmiController& bmc) {
    auto bytes = [](const std::string& text) { return ipmisim::Bytes(text.begin(), text.end()); };
    for (const simscenario::BmcAnswer& a : config.answers) {
        ipmisim::Reply reply{a.completionCode, bytes(a.data)};
        bmc.setHandler(a.netfn, a.cmd, [reply](const ipmisim::Request&) { return reply; });
    }
    for (const simscenario::BmcStep& s : config.steps) {
        ipmisim::Step step;
        if (s.kind == simscenario::BmcStep::Silent) step = ipmisim::Step::silent();
        if (s.kind == simscenario::BmcStep::FailSend) step = ipmisim::Step::failSend(s.sendErrno);
        if (s.reply) step.reply = ipmisim::Reply{s.completionCode, bytes(s.data)};
        if (s.stale) step.stale = ipmisim::Reply{0x00, {}};
        bmc.script(step);
    }
}

// A disk image of the scenario in the work directory's usb/ folder, where it
// stays for the tests to read: made with mkfs.vfat (or copied), then its files.
bool makeImage(const simscenario::Scenario& s, const simscenario::UsbDiskConfig& d, const std::string& image,
               std::string& error) {
    if (!d.from.empty()) {
        if (!copyFile(d.from[0] == '/' ? d.from : s.baseDir + "/" + d.from, image)) {
            error = d.name + ": cannot copy " + d.from;
            return false;
        }
    } else {
        usbdisksim::FatFormat format;
        if (d.fatBits != 0) format = usbdisksim::fatFormat(d.fatBits, d.sectorSize);
        format.sectorSize = d.sectorSize;
        if (d.bytes != 0) format.bytes = d.bytes;
        if (!usbdisksim::makeFatImage(image, d.label, format, error)) return false;
    }
    for (const simscenario::UsbFileConfig& f : d.files) {
        std::string content;
        if (f.kind == simscenario::PackageFile::Copy) {
            if (!readWhole(f.value[0] == '/' ? f.value : s.baseDir + "/" + f.value, content)) {
                error = d.name + " " + f.path + ": cannot read " + f.value;
                return false;
            }
        } else {
            content = f.kind == simscenario::PackageFile::Bytes ? simscenario::patternBytes(f.bytes) : f.value;
        }
        if (!usbdisksim::putImageFile(image, f.path, content, error)) return false;
    }
    return true;
}

// How the disk of an image is plugged in.
usbdisksim::DiskSetup diskSetupOf(const simscenario::UsbDiskConfig& d, const std::string& image) {
    usbdisksim::DiskSetup setup;
    setup.label = d.label;
    setup.image = image;
    setup.partitioned = d.partitioned;
    setup.sectorSize = d.sectorSize;
    setup.hasAddress = d.hasAddress;
    setup.address = {d.host, d.channel, d.id, d.lun};
    setup.sgNode = d.sgNode;
    setup.emulatedHost = d.emulated;
    setup.diskName = d.sdName;
    setup.sgName = d.sgName;
    return setup;
}

// The USB disks present at start, the mounts scripted to fail (a file
// per image name holding the failures left, or "all") and those after which
// the program gets a signal (a file per image name holding the signal).
bool prepareUsbDisks(const simscenario::Scenario& s, const std::string& usbDir, usbdisksim::UsbDisks& disks,
                     std::string& error) {
    if (!makeDirs(usbDir + "/mount-fails") || !makeDirs(usbDir + "/mount-signals")) {
        error = "cannot create " + usbDir;
        return false;
    }
    for (const simscenario::UsbMountSignal& m : s.usb.mountSignals)
        if (!writeFile(usbDir + "/mount-signals/" + m.name, m.signal + " " + std::to_string(m.mount) + "\n")) {
            error = "cannot write " + usbDir + "/mount-signals/" + m.name;
            return false;
        }
    for (const simscenario::UsbMountFail& f : s.usb.mountFails)
        if (!writeFile(usbDir + "/mount-fails/" + f.name, f.count == 0 ? "all\n" : std::to_string(f.count) + "\n")) {
            error = "cannot write " + usbDir + "/mount-fails/" + f.name;
            return false;
        }
    for (const simscenario::UsbDiskConfig& d : s.usb.disks) {
        const std::string image = usbDir + "/" + d.name + ".img";
        if (!makeImage(s, d, image, error)) {
            error = "usb-disk " + error;
            return false;
        }
        if (disks.addDisk(diskSetupOf(d, image), &error).empty()) {
            error = "usb-disk " + d.name + ": " + error;
            return false;
        }
    }
    for (const simscenario::UsbSgConfig& sg : s.usb.sgNodes)
        if (disks.addSgNode({sg.host, sg.channel, sg.id, sg.lun}, sg.emulated, sg.name).empty()) {
            error = "usb-sg " + sg.name + " exists already";
            return false;
        }
    for (const simscenario::UsbFaultConfig& f : s.usb.faults) disks.failIoctl("/dev/" + f.node, f.request, f.err);
    return true;
}

// The store's partitions as disks: the static partitions' images of the
// scenario, and the faults of their attaches.
bool prepareStoreDisks(const simscenario::Scenario& s, const std::string& usbDir, usbdisksim::StoreDisks& storeDisks,
                       std::string& error) {
    for (const simscenario::UsbDiskConfig& d : s.storeDisks.images) {
        const std::string image = usbDir + "/" + d.name + ".img";
        if (!makeImage(s, d, image, error)) {
            error = "store-image " + error;
            return false;
        }
        storeDisks.setImage(d.name, image, diskSetupOf(d, image));
    }
    for (const simscenario::StoreDiskFault& f : s.storeDisks.faults) {
        usbdisksim::DiskFault fault;
        fault.name = f.name;
        fault.kind = f.kind == "late"    ? usbdisksim::DiskFault::Kind::Late
                     : f.kind == "label" ? usbdisksim::DiskFault::Kind::WrongLabel
                                         : usbdisksim::DiskFault::Kind::NoDisk;
        fault.label = f.label;
        fault.passes = f.passes;
        fault.attach = f.attach;
        fault.count = f.count;
        storeDisks.addFault(fault);
    }
    return true;
}

// Each run of the fake blockdev is a pass of the program's disk search: it
// writes a line into the FIFO usb/pass and waits for the line this thread
// answers on usb/pass-ack once the store's late disks have had their turn.
class SearchPasses {
public:
    SearchPasses(const std::string& usbDir, usbdisksim::StoreDisks& storeDisks) : m_storeDisks(storeDisks) {
        const std::string pass = usbDir + "/pass", ack = usbDir + "/pass-ack";
        if (::mkfifo(pass.c_str(), 0600) != 0 || ::mkfifo(ack.c_str(), 0600) != 0)
            fail(kExitSetup, "cannot make the search-pass FIFOs");
        // Both ends held open here, so neither side ever sees an end of file.
        m_pass = ::open(pass.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        m_ack = ::open(ack.c_str(), O_RDWR | O_CLOEXEC);
        if (m_pass < 0 || m_ack < 0) fail(kExitSetup, "cannot open the search-pass FIFOs");
        m_thread = std::thread([this] { run(); });
    }
    ~SearchPasses() {
        m_stop = true;
        m_thread.join();
        ::close(m_pass);
        ::close(m_ack);
    }

private:
    void run() {
        std::string pending;
        while (!m_stop) {
            struct pollfd pfd = {m_pass, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            char buf[256];
            const ssize_t got = ::read(m_pass, buf, sizeof buf);
            if (got <= 0) continue;
            pending.append(buf, static_cast<size_t>(got));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
                m_storeDisks.searchPass();
                if (::write(m_ack, "ok\n", 3) != 3) fail(kExitSetup, "cannot answer a search pass");
            }
        }
    }

    usbdisksim::StoreDisks& m_storeDisks;
    int m_pass = -1, m_ack = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Before the store pulls a disk, a mount of its image that the program has
// unmounted meanwhile (umount(2) does not wait) finishes writing it: the
// fusefat process of that mount is waited for, at most 5 s.
void waitForUnmounted(const std::string& usbDir, const std::string& image) {
    std::string text;
    if (!readWhole(usbDir + "/mounts", text)) return;
    const std::string base = image.substr(image.rfind('/') + 1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string pid, dir, mode, name;
        words >> pid >> dir >> mode >> name;
        if (name != base) continue;
        for (int tries = 0; tries < 500; ++tries) {
            std::string stat, mounts;
            if (!readWhole("/proc/" + pid + "/stat", stat)) break;
            const size_t close = stat.rfind(')');
            if (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0) break;
            // Still mounted: the disk goes from under the mount, as on a server.
            if (readWhole("/proc/" + pid + "/mounts", mounts) && mounts.find(" " + dir + " fuse") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

// The tools that mount the disks' images: mount and umount first on PATH,
// blockdev bound over /sbin/blockdev. Each logs its call like the other
// fake tools. mount takes only vfat and only an image in usbDir (the device
// path resolved through its links), runs fusefat (read-write only for "rw")
// and waits until the file system is there; umount unmounts for real and
// waits until fusefat has finished writing the image.
void writeUsbTools(const std::string& bin, const std::string& usbDir, const std::string& log) {
    auto head = [&](const std::string& name) {
        return "#!/bin/sh\n{ printf '%s' " + name + "; for a in \"$@\"; do printf ' %s' \"$a\"; done; echo; } >> " +
               os::shellQuote(log) + "\nunset LD_PRELOAD\nusb=" + os::shellQuote(usbDir) + "\n";
    };
    // A process that has ended, or is a zombie nobody reaped yet, is done.
    const std::string waitFor =
        "finished() { state=; { read -r _ _ state _ < \"/proc/$1/stat\"; } 2>/dev/null; [ -z \"$state\" ] || [ \"$state\" = Z ]; }\n"
        "waitfor() { tries=0; until finished \"$1\" || [ $tries -ge 1000 ]; do tries=$((tries + 1)); sleep 0.01; done; }\n";
    const std::string mount = head("mount") +
        "type= opts= src= dir=\n"
        "while [ $# -gt 0 ]; do\n"
        "  case $1 in\n"
        "    -t) type=$2; shift ;;\n"
        "    -o) opts=$2; shift ;;\n"
        "    -t*) type=${1#-t} ;;\n"
        "    -o*) opts=${1#-o} ;;\n"
        "    -*) ;;\n"
        "    *) if [ -z \"$src\" ]; then src=$1; else dir=$1; fi ;;\n"
        "  esac\n"
        "  shift\n"
        "done\n"
        "[ \"$dir\" = / ] || dir=${dir%/}\n"
        "if [ \"$type\" != vfat ] || [ -z \"$dir\" ]; then\n"
        "  echo \"mount: only vfat images of the simulated disks mount here\" >&2; exit 32\n"
        "fi\n"
        "image=$(readlink -f -- \"$src\")\n"
        "case $image in \"$usb\"/*.img) ;; *) image= ;; esac\n"
        "if [ -z \"$image\" ] || [ ! -f \"$image\" ]; then echo \"mount: $src: special device does not exist\" >&2; exit 32; fi\n"
        "[ -d \"$dir\" ] || { echo \"mount: $dir: mount point does not exist\" >&2; exit 32; }\n"
        // A scripted failure: the image's name up to its first dot.
        "key=${image##*/}; key=${key%%.*}; fails=\"$usb/mount-fails/$key\"\n"
        "if [ -f \"$fails\" ]; then\n"
        "  left=$(cat \"$fails\")\n"
        "  if [ \"$left\" != 0 ]; then\n"
        "    [ \"$left\" = all ] || echo $((left - 1)) > \"$fails\"\n"
        "    echo \"mount: $dir: wrong fs type, bad option, bad superblock on $src\" >&2; exit 32\n"
        "  fi\n"
        "fi\n"
        "mode=ro\n"
        "case ,$opts, in *,rw,*) mode=rw+ ;; esac\n"
        // The mount table names the device by its canonical path, as mount(8)
        // gives it to the kernel.
        "fusefat -f -o \"$mode\" -o big_writes -o \"fsname=$image\" \"$image\" \"$dir\" >> \"$usb/fusefat.log\" 2>&1 < /dev/null &\n"
        "pid=$!\n"
        "tries=0\n"
        "until grep -qF \" $dir fuse\" /proc/self/mounts; do\n"
        "  if ! kill -0 \"$pid\" 2>/dev/null || [ $tries -ge 1000 ]; then\n"
        "    kill \"$pid\" 2>/dev/null; echo \"mount: $dir: cannot mount $src\" >&2; exit 32\n"
        "  fi\n"
        "  tries=$((tries + 1)); sleep 0.01\n"
        "done\n"
        "echo \"$pid $dir ${mode%+} ${image##*/}\" >> \"$usb/mounts\"\n"
        // A scripted signal, at the image's n-th mount: to the program.
        "signal=\"$usb/mount-signals/$key\"\n"
        "if [ -f \"$signal\" ]; then\n"
        "  read -r name at < \"$signal\"\n"
        "  if [ \"$at\" -gt 1 ]; then echo \"$name $((at - 1))\" > \"$signal\"; else\n"
        "    rm -f \"$signal\"; kill -s \"$name\" \"$(cat \"$usb/program-pid\")\"\n"
        "  fi\n"
        "fi\n"
        "exit 0\n";
    const std::string umount = head("umount") + waitFor +
        "/bin/umount \"$@\"\n"
        "status=$?\n"
        "for a in \"$@\"; do\n"
        "  case $a in -*) continue ;; esac\n"
        "  [ -f \"$usb/mounts\" ] || break\n"
        "  while read -r pid dir rest; do [ \"$dir\" = \"${a%/}\" ] && waitfor \"$pid\"; done < \"$usb/mounts\"\n"
        "done\n"
        "exit $status\n";
    // A run of blockdev is a pass of the disk search (see SearchPasses).
    const std::string blockdev = head("blockdev") +
        "if [ -p \"$usb/pass\" ]; then echo pass > \"$usb/pass\" && read -r _ < \"$usb/pass-ack\"; fi\n"
        "exit 0\n";
    if (!writeFile(bin + "/mount", mount, 0755) || !writeFile(bin + "/umount", umount, 0755) ||
        !writeFile(bin + "/blockdev", blockdev, 0755) || !writeFile(bin + "/.usb-finish", waitFor +
            "[ -f \"$1/mounts\" ] || exit 0\n"
            "while read -r pid dir mode image; do\n"
            "  if grep -qF \" $dir fuse\" /proc/self/mounts; then\n"
            "    echo \"$dir $image\" >> \"$1/left\"; /bin/umount \"$dir\" 2>/dev/null || /bin/umount -l \"$dir\"\n"
            "  fi\n"
            "  waitfor \"$pid\"\n"
            "done < \"$1/mounts\"\n", 0755))
        fail(kExitSetup, "cannot write the disk tools");
}

// Shell lines that give the program a /dev of its own: the testbed's /dev
// directory ($dev), holding the few real nodes the program and the tools need,
// bound over /dev. Links and removals under /dev then stay in the testbed,
// and what umockdev redirects and what it does not are the same directory.
std::string privateDevLines() {
    return "for n in null zero full random urandom tty ptmx fuse; do\n"
           "  [ -e \"/dev/$n\" ] || continue\n"
           "  : > \"$dev/$n\" && /bin/mount --bind \"/dev/$n\" \"$dev/$n\" || exit 125\n"
           "done\n"
           "for n in pts shm mqueue; do\n"
           "  [ -d \"/dev/$n\" ] || continue\n"
           "  mkdir -p \"$dev/$n\" && /bin/mount --rbind \"/dev/$n\" \"$dev/$n\" || exit 125\n"
           "done\n"
           "ln -sfn /proc/self/fd \"$dev/fd\" && ln -sf /proc/self/fd/0 \"$dev/stdin\" && "
           "ln -sf /proc/self/fd/1 \"$dev/stdout\" && ln -sf /proc/self/fd/2 \"$dev/stderr\" || exit 125\n"
           "/bin/mount --rbind \"$dev\" /dev || exit 125\n"
           "if [ -e /sbin/blockdev ]; then /bin/mount --bind \"$bin/blockdev\" /sbin/blockdev || exit 125; fi\n"
           "ls -A /dev > \"$usb/dev-before\"\n";
}

// End-state lines of the disks: plug events and ioctls, the images mounted,
// what was left mounted, and /dev entries the run left behind.
std::string usbEndState(const usbdisksim::UsbDisks& disks, const std::string& usbDir, const std::string& devDir) {
    std::string out = disks.endState(), text, line;
    if (readWhole(usbDir + "/mounts", text)) {
        std::istringstream lines(text);
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string pid, dir, mode, image;
            words >> pid >> dir >> mode >> image;
            out += "usb mounted " + image + " on " + dir + " " + mode + "\n";
        }
    }
    if (readWhole(usbDir + "/left", text)) {
        std::istringstream lines(text);
        while (std::getline(lines, line)) out += "usb left-mounted " + line.substr(0, line.find(' ')) + "\n";
    }
    std::string before;
    readWhole(usbDir + "/dev-before", before);
    std::vector<std::string> known;
    std::istringstream names(before);
    while (std::getline(names, line)) known.push_back(line);
    for (const usbdisksim::NodeInfo& n : disks.nodes()) known.push_back(n.name);
    std::vector<std::string> left;
    if (DIR* dir = ::opendir(devDir.c_str())) {
        while (struct dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || std::find(known.begin(), known.end(), name) != known.end()) continue;
            char target[4096];
            const ssize_t n = ::readlink((devDir + "/" + name).c_str(), target, sizeof target - 1);
            left.push_back("usb dev-entry " + name + (n > 0 ? " -> " + std::string(target, static_cast<size_t>(n)) : ""));
        }
        ::closedir(dir);
    }
    std::sort(left.begin(), left.end());
    for (const std::string& l : left) out += l + "\n";
    return out;
}

// The scenario's flash store in the management controller.
void configureFlashStore(const simscenario::FlashStoreConfig& config, usbdisksim::FlashStoreSim& store) {
    store.setStoreType(config.type);
    store.setAccessState(config.access);
    store.setGeneration(config.generation);
    store.setHandle(config.handle);
    for (const simscenario::StoreSlot& slot : config.slots) {
        if (slot.dynamic)
            store.setDynamicSlot(slot.slot, slot.name, slot.blocks, slot.attached);
        else
            store.setStaticSlot(slot.slot, slot.name, slot.attached);
    }
    if (config.refuseSessions != 0) store.refuseSessions(config.refuseSessions, config.refuseCode);
    for (const usbdisksim::StoreFault& fault : config.faults) store.addFault(fault);
    store.setCopyScript(config.copy);
    store.setZclScript(config.zcl);
    if (!config.zcStates.empty()) store.setZcStates(config.zcStates);
    store.setStageScript(config.stage);
}

// The host's udev side of every run: the three rule directories are scratch
// directories of the work directory and the udev tools the program runs by
// absolute path are the scenario's fake one (or none), inside the program's
// mount namespace only. Any update that flashes a drive reaches the rollback
// step, whose flash-store object installs and removes rules.
const char* const kUdevRuleDirs[] = {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"};
const char* const kUdevTools[] = {"udevadm", "udevcontrol"};

// The rule directories' end state is shown for runs that ask about udev.
bool udevReported(const simscenario::Scenario& s) { return s.store.present || s.udevGiven; }

std::string udevScratch(const std::string& work, const std::string& dir) {
    std::string name = dir.substr(1, dir.size() - 2);
    for (char& c : name)
        if (c == '/') c = '-';
    return work + "/udev/" + name;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The shell commands that set it up, run first in the namespace; the
// scratch directories are made here.
std::string privateUdevScript(const simscenario::Scenario& s, const std::string& work, const std::string& bin) {
    const std::string ns = work + "/ns";
    removeTree(work + "/udev");
    if (!makeDirs(ns)) fail(kExitSetup, "cannot create " + ns);
    auto q = [](const std::string& text) { return os::shellQuote(text); };
    std::string script = "/bin/mount -t tmpfs simserver " + q(ns) + " || exit 125; ";
    unsigned overlays = 0;
    // A directory the machine lacks is made in an overlay of its nearest
    // existing ancestor.
    auto overlay = [&](const std::string& dir, const std::string& upperContent) {
        const std::string layer = ns + "/layer" + std::to_string(++overlays);
        script += "mkdir -p " + q(layer + "/upper") + " " + q(layer + "/work") + " || exit 125; " + upperContent +
                  "/bin/mount -t overlay simserver -o " + q("lowerdir=" + dir + ",upperdir=" + layer + "/upper,workdir=" +
                                                      layer + "/work") +
                  " " + q(dir) + " || exit 125; ";
        return layer + "/upper";
    };
    std::vector<std::string> overlaid;
    for (const char* dir : kUdevRuleDirs) {
        const std::string scratch = udevScratch(work, dir);
        if (!makeDirs(scratch)) fail(kExitSetup, "cannot create " + scratch);
        for (const simscenario::UdevRuleFile& f : s.udev.hostRules)
            if (f.dir == dir && !writeFile(scratch + "/" + f.name, f.content, 0644))
                fail(kExitSetup, "cannot write " + scratch + "/" + f.name);
        std::string target = std::string(dir).substr(0, std::strlen(dir) - 1);
        if (!isDirectory(target)) {
            std::string ancestor = target;
            while (!isDirectory(ancestor)) ancestor = ancestor.substr(0, ancestor.rfind('/'));
            if (ancestor.empty()) ancestor = "/";
            if (std::find(overlaid.begin(), overlaid.end(), ancestor) == overlaid.end()) {
                overlay(ancestor, "");
                overlaid.push_back(ancestor);
            }
            script += "mkdir -p " + q(target) + " || exit 125; ";
        }
        script += "/bin/mount --bind " + q(scratch) + " " + q(target) + " || exit 125; ";
    }
    // /sbin holds the chosen tool and hides the other (a whiteout).
    char* real = ::realpath("/sbin", nullptr);
    const std::string sbin = real != nullptr ? real : "/sbin";
    std::free(real);
    std::string tools;
    const std::string upper = ns + "/layer" + std::to_string(overlays + 1) + "/upper";
    for (const char* tool : kUdevTools) {
        const std::string entry = q(upper + "/" + tool);
        if (s.udev.tool == tool)
            tools += "cp " + q(bin + "/" + tool) + " " + entry + " || exit 125; ";
        else
            tools += "mknod " + entry + " c 0 0 || exit 125; ";
    }
    overlay(sbin, tools);
    return script;
}

// The scenario's udev tool as a fake tool, so its calls are logged.
void addUdevTool(simscenario::Scenario& s) {
    if (s.udev.tool == "none") return;
    for (const simscenario::FakeTool& t : s.tools)
        if (t.name == s.udev.tool) return;
    s.tools.push_back(simscenario::FakeTool{s.udev.tool, 0, ""});
}

// What the rule directories held after the run.
std::string udevEndState(const simscenario::Scenario& s, const std::string& work) {
    if (!udevReported(s)) return "";
    std::string out;
    for (const char* dir : kUdevRuleDirs) {
        const std::string scratch = udevScratch(work, dir);
        std::vector<std::string> names;
        if (DIR* d = ::opendir(scratch.c_str())) {
            while (struct dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        if (names.empty()) out += std::string("udev ") + dir + " empty\n";
        for (const std::string& name : names) {
            struct stat st;
            ::lstat((scratch + "/" + name).c_str(), &st);
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            out += std::string("udev ") + dir + name + " mode=" + mode + " bytes=" +
                   std::to_string(static_cast<long long>(st.st_size)) + "\n";
        }
    }
    return out;
}

std::vector<std::string> childEnvironment(const simscenario::Scenario& s, const std::string& work,
                                          const std::string& root) {
    std::vector<std::string> env = {
        "PATH=" + work + "/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "LC_ALL=C",
        "UMOCKDEV_DIR=" + root,
    };
    // The sanitizers must accept the preload library loaded ahead of them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    for (const auto& e : s.env) env.push_back(e.first + "=" + e.second);
    if (s.clockSpeed != 0) env.push_back("FAKETIME=+0 x" + std::to_string(s.clockSpeed));
    return env;
}

// Runs argv with env, standard output and error into files; the exit status,
// or -1 after the time-out killed it.
int runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
             const std::string& err, unsigned timeoutSeconds) {
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || errFd < 0 || nullFd < 0) fail(kExitSetup, "cannot open the output files");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(nullFd, 0);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(outFd);
    ::close(errFd);
    ::close(nullFd);
    if (pid < 0) fail(kExitSetup, "fork failed");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) fail(kExitSetup, "waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parseOptions(argc, argv);
    // Checked before anything is made, and again on the path made.
    refuseWorkPath(prospectivePath(o.work));
    if (!makeDirs(o.work)) fail(kExitSetup, "cannot create " + o.work);
    const std::string work = absolute(o.work);
    refuseWorkPath(work);
    o.binary = absolute(o.binary);

    simscenario::Scenario scenario;
    std::string error;
    if (!simscenario::loadScenario(o.scenario, scenario, error)) fail(kExitUsage, error);

    // umockdev makes its root under TMPDIR; keep it in the work directory,
    // which the private /tmp does not hide.
    ::setenv("TMPDIR", work.c_str(), 1);
    const std::string pkg = work + "/pkg", bin = work + "/bin", tmp = work + "/tmp", toolLog = work + "/tools.log";
    const std::string usbDir = work + "/usb";
    for (const std::string& old : {pkg, bin, tmp, toolLog, usbDir}) removeTree(old);
    // The program's /tmp is root's own, writable by all, sticky, as on a host.
    if (!makeDirs(bin) || !makeDirs(tmp) || ::chmod(tmp.c_str(), 01777) != 0)
        fail(kExitSetup, "cannot prepare " + work);
    // Everything of the program's side lies in the work directory: the build
    // tree may be under the /tmp the program does not see.
    const std::string devPreload = bin + "/libsimserver_devnodes.so";
    if (!copyFile(SIMSERVER_DEV_PRELOAD, devPreload))
        fail(kExitSetup, std::string("cannot put ") + SIMSERVER_DEV_PRELOAD + " into " + bin);
    buildPackage(o, scenario, pkg);
    plantTmpEntries(scenario, tmp, pkg);
    writeUsbTools(bin, usbDir, toolLog);
    addUdevTool(scenario);
    buildTools(scenario, bin, toolLog);
    writeFile(toolLog, "");

    nvmesim::Bus bus(scenario.controllers);
    std::string payload;
    if (readPayload(pkg, payload)) bus.setPayload(payload);
    UMockdevTestbed* testbed = umockdev_testbed_new();
    GError* gerror = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, scenario.sysfsText().c_str(), &gerror))
        fail(kExitUsage, std::string("sysfs records: ") + gerror->message);
    gchar* rootDir = umockdev_testbed_get_root_dir(testbed);
    const std::string root = rootDir;
    g_free(rootDir);
    if (!makeDirs(root + "/dev")) fail(kExitSetup, "cannot create the /dev of the testbed");
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &bus);
    for (const nvmesim::ControllerConfig& c : scenario.controllers) {
        writeFile(root + "/dev/" + c.node, "");
        if (!umockdev_testbed_attach_ioctl(testbed, ("/dev/" + c.node).c_str(), handler, &gerror))
            fail(kExitSetup, std::string("attach ioctl: ") + gerror->message);
    }
    ipmisim::SimIpmiController bmc;
    std::unique_ptr<ipmisim::UmockdevIpmiNode> bmcNode;
    std::unique_ptr<usbdisksim::FlashStoreSim> flashStore;
    if (scenario.store.present) {
        flashStore.reset(new usbdisksim::FlashStoreSim(bmc));
        configureFlashStore(scenario.store, *flashStore);
        // Sessions expire on the server's clock, the one the program sees.
        const double speed = scenario.clockSpeed != 0 ? scenario.clockSpeed : 1;
        const auto started = std::chrono::steady_clock::now();
        flashStore->setClock([speed, started] {
            return speed * std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        });
    }
    if (!scenario.bmc.node.empty()) {
        configureBmc(scenario.bmc, bmc);
        bmcNode.reset(new ipmisim::UmockdevIpmiNode(bmc));
        if (!bmcNode->attach(testbed, "/dev/" + scenario.bmc.node, error)) fail(kExitSetup, error);
    }
    for (const simscenario::ExtraNode& n : scenario.nodes) {
        bool ok = n.directory ? makeDirs(root + "/dev/" + n.name) : writeFile(root + "/dev/" + n.name, "");
        if (!ok) fail(kExitSetup, "cannot create /dev/" + n.name);
    }
    usbdisksim::UsbDisks disks;
    usbdisksim::UmockdevUsbDisks diskNodes(disks, testbed);
    if (!prepareUsbDisks(scenario, usbDir, disks, error) || !diskNodes.start(error)) fail(kExitSetup, error);
    // The store's partitions become disks when they are attached.
    std::unique_ptr<usbdisksim::StoreDisks> storeDisks;
    std::unique_ptr<SearchPasses> passes;
    if (flashStore) {
        storeDisks.reset(new usbdisksim::StoreDisks(*flashStore, disks, usbDir));
        storeDisks->setBeforePull([usbDir](const std::string& image) { waitForUnmounted(usbDir, image); });
        if (!prepareStoreDisks(scenario, usbDir, *storeDisks, error)) fail(kExitSetup, error);
        // Partitions the run starts with attached are disks of the host already.
        flashStore->announceAttached();
        passes.reset(new SearchPasses(usbDir, *storeDisks));
        // The controller reads and writes its partitions in their images.
        flashStore->setPartitionFiles(storeDisks.get());
    }

    std::vector<std::string> env = childEnvironment(scenario, work, root);
    // A /dev entry only the testbed has tells whether the preload works here.
    const std::string probe = root + "/dev/.simserver-preload-check";
    writeFile(probe, "");
    std::vector<std::string> checkEnv = env;
    checkEnv.push_back(std::string("LD_PRELOAD=") + kPreload);
    int check = runChild({"/bin/sh", "-c", "test -e /dev/.simserver-preload-check"}, checkEnv, "/dev/null",
                         "/dev/null", 30);
    ::unlink(probe.c_str());
    if (check != 0) {
        g_object_unref(handler);
        g_object_unref(testbed);
        fail(kExitNoPreload, "the umockdev preload library does not work here");
    }

    // The program's own /tmp and /dev; after it ends, what it left mounted is
    // unmounted, so that every image is complete when the runner reads it.
    std::vector<std::string> argvChild = {
        "/usr/bin/unshare", "-m", "--propagation", "private", "--", "/bin/sh", "-c",
        "tmp=$1 pkg=$2 dev=$3 bin=$4 usb=$5\nshift 5\n"
        "/bin/mount --bind \"$tmp\" /tmp || exit 125\n" + fullFolders(scenario, pkg) +
            privateUdevScript(scenario, work, bin) + "\n" + privateDevLines() +
            "cd \"$pkg\" || exit 125\n"
            "LD_PRELOAD=" + os::shellQuote(devPreload) + ":" + kPreload +
            (scenario.clockSpeed != 0 ? std::string(":") + kFakeTime : std::string()) +
            // A run that signals the program notes its process id first.
            (scenario.usb.mountSignals.empty() ? std::string()
                                               : std::string(" /bin/sh -c 'echo $$ > \"$0\"; exec \"$@\"' "
                                                             "\"$usb/program-pid\"")) +
            " ./" + kProgramName + " \"$@\"\nstatus=$?\n" + fullFoldersStillMounted(scenario, pkg) +
            "\"$bin/.usb-finish\" \"$usb\"\nexit $status\n",
        "sh", tmp, pkg, root + "/dev", bin, usbDir};
    argvChild.insert(argvChild.end(), o.args.begin(), o.args.end());
    TmpRaces races(scenario, tmp, pkg);
    int exitCode = runChild(argvChild, env, work + "/stdout.txt", work + "/stderr.txt", o.timeoutSeconds);
    races.stop();

    std::string tools;
    readWhole(toolLog, tools);
    std::istringstream toolLines(tools);
    std::string endState = bus.endState(), line;
    if (bmcNode) endState += bmc.endState();
    endState += usbEndState(disks, usbDir, root + "/dev");
    if (!diskNodes.lastError().empty()) endState += "usb error " + diskNodes.lastError() + "\n";
    if (flashStore) endState += flashStore->endState();
    if (storeDisks) endState += storeDisks->endState();
    endState += udevEndState(scenario, work);
    std::string fullState;
    if (readWhole(usbDir + "/fullfs-state", fullState)) endState += fullState;
    endState += races.endState();
    while (std::getline(toolLines, line)) endState += "tool " + line + "\n";
    writeFile(work + "/endstate.txt", endState);
    // Measured on the clock, so kept out of the end state, which is compared byte for byte.
    if (flashStore) writeFile(work + "/store-idle.txt", flashStore->idleState());
    writeFile(work + "/exit-code", (exitCode < 0 ? std::string("timeout") : std::to_string(exitCode)) + "\n");

    passes.reset();
    if (flashStore) flashStore->setPartitionFiles(nullptr);
    storeDisks.reset();
    bmcNode.reset();
    flashStore.reset();
    g_object_unref(handler);
    g_object_unref(testbed);
    if (exitCode < 0) fail(kExitSetup, "the program did not end within " + std::to_string(o.timeoutSeconds) + " s");
    if (exitCode == 125) fail(kExitSetup, "the private mount namespace could not be set up");
    return kExitRan;
}
