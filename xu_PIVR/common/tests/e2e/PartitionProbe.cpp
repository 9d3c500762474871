// A small program that builds the rollback object as the rollback step does,
// then runs the partition operations its arguments name, one after the
// other, and reports what each did; for runs in the simulated server. Its
// clock counts the whole-second pauses instead of sleeping them (they are
// reported at the end); everything else is the program's own.
//
//   attach NAME | detach NAME        AttachQuarnPartition, DetachQuarnPartition
//   create BYTES                     CreateDropBox
//   attach-dropbox | detach-dropbox  AttachPartition / DetachPartition of row 0
//   delete-dropbox                   DeleteDropBox(0)
//   cat PATH | ls DIR                a file's text, a directory's names
//   write PATH TEXT                  writes a file (or reports why it cannot)
//   link TARGET PATH                 plants a symbolic link (TARGET relative to
//                                    the working directory), as another user might
//   hold PATH                        opens a file and keeps it open to the end,
//                                    so the mount it lies on stays busy
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "OsServices.h"
#include "PlatformFakes.h"
#include "QuarnPartInfo.h"
#include "UpdRollbackWrapper.h"

namespace {

std::string listing(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    } else {
        return std::string(" (") + std::strerror(errno) + ")";
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += " " + n;
    return out.empty() ? " (empty)" : out;
}

std::string readText(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::string("(") + std::strerror(errno) + ")";
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

std::string writeText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string("refused (") + std::strerror(errno) + ")";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
    return ok && closed ? "ok" : std::string("failed (") + std::strerror(errno) + ")";
}

void report(const char* what, const std::string& arg, bool ok, secureQuarn& quarn) {
    std::printf("%s%s%s: %s error=%u\n", what, arg.empty() ? "" : " ", arg.c_str(), ok ? "ok" : "failed",
                quarn.getPIVRError());
}

}  // namespace

int main(int argc, char** argv) {
    // Whole seconds are counted, shorter waits (the IPMI library's) are slept.
    testsupport::FakeClock clock(os::clock());
    os::setClock(&clock);
    UpdRollbackWrapper* quarn = nullptr;
    try {
        quarn = new UpdRollbackWrapper();
    } catch (unsigned char code) {
        std::printf("thrown at start: %u\n", code);
        return 0;
    }
    std::printf("ready: handle=0x%04x\n", quarn->m_sessionHandle.sessHandle);
    clock.slept.clear();
    std::vector<int> held;
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const std::string arg = i + 1 < argc ? argv[i + 1] : "";
        try {
            if (step == "attach") {
                ++i;
                report("attach", arg, quarn->AttachQuarnPartition(arg), *quarn);
                std::printf("  mountDir=%s mounted=%s\n", quarnPartInfo[quarn->getPartIndex(arg)].partMountDir.c_str(),
                            quarn->m_mountedDevice.c_str());
            } else if (step == "detach") {
                ++i;
                report("detach", arg, quarn->DetachQuarnPartition(arg), *quarn);
            } else if (step == "create") {
                ++i;
                unsigned granted = 0;
                report("create", arg, quarn->CreateDropBox("SECUPD", std::stoul(arg), &granted), *quarn);
                std::printf("  granted=%u slot=0x%04x\n", granted, quarnPartInfo[0].partBitMap);
            } else if (step == "attach-dropbox") {
                report("attach-dropbox", "", quarn->AttachPartition(0, quarnPartInfo[0].partBitMap, 0), *quarn);
                char dir[1024];
                quarn->getDynPartDrive("SECUPD", dir);
                std::printf("  dir=%s mounted=%s\n", dir, quarn->m_mountedDevice.c_str());
            } else if (step == "detach-dropbox") {
                report("detach-dropbox", "", quarn->DetachPartition(0, quarnPartInfo[0].partBitMap, 0, false), *quarn);
            } else if (step == "delete-dropbox") {
                report("delete-dropbox", "", quarn->DeleteDropBox(0), *quarn);
            } else if (step == "cat") {
                ++i;
                std::printf("cat %s: %s\n", arg.c_str(), readText(arg).c_str());
            } else if (step == "ls") {
                ++i;
                std::printf("ls %s:%s\n", arg.c_str(), listing(arg).c_str());
            } else if (step == "write") {
                const std::string text = i + 2 < argc ? argv[i + 2] : "";
                i += 2;
                std::printf("write %s: %s\n", arg.c_str(), writeText(arg, text).c_str());
            } else if (step == "link") {
                const std::string path = i + 2 < argc ? argv[i + 2] : "";
                i += 2;
                char cwd[4096];
                const std::string target =
                    arg.empty() || arg[0] == '/' || ::getcwd(cwd, sizeof cwd) == nullptr ? arg : std::string(cwd) + "/" + arg;
                std::printf("link %s: %s\n", path.c_str(),
                            ::symlink(target.c_str(), path.c_str()) == 0 ? "ok" : std::strerror(errno));
            } else if (step == "hold") {
                ++i;
                const int fd = ::open(arg.c_str(), O_RDONLY | O_CLOEXEC);
                std::printf("hold %s: %s\n", arg.c_str(), fd >= 0 ? "ok" : std::strerror(errno));
                if (fd >= 0) held.push_back(fd);
            } else {
                std::printf("unknown step %s\n", step.c_str());
            }
        } catch (unsigned char code) {
            std::printf("%s thrown: %u\n", step.c_str(), code);
        }
    }
    // Runs of one length as "5x3".
    std::string pauses;
    for (size_t at = 0; at < clock.slept.size();) {
        size_t end = at;
        while (end < clock.slept.size() && clock.slept[end] == clock.slept[at]) ++end;
        pauses += " " + std::to_string(clock.slept[at]) + (end - at > 1 ? "x" + std::to_string(end - at) : "");
        at = end;
    }
    std::printf("pauses:%s\n", pauses.empty() ? " none" : pauses.c_str());
    delete quarn;
    std::printf("destroyed\n");
    for (int fd : held) ::close(fd);
    return 0;
}
