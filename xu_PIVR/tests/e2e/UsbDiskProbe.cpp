// Finds, links, mounts, reads and writes the simulated USB disks inside the
// simulated server the way the flash-store code does: the disk search, then
// the same shell commands, the drop box unmounted with umount(2).
//
//   usbdisk_probe find LABEL [sd-only]
//   usbdisk_probe read LABEL FILE            read-only mount, prints the file
//   usbdisk_probe write LABEL FILE TEXT      read-write mount, writes the file
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "EnumerateDevices.h"
#include "QuarnLog.h"

void logQuarnMsg(const char*, unsigned int, std::string text) { std::cerr << "log " << text << "\n"; }

namespace {

int run(const std::string& command) {
    std::fflush(nullptr);
    const int status = std::system(command.c_str());
    std::cout << "system " << command << ": " << status << "\n";
    return status;
}

bool find(const std::string& label, bool sdOnly, std::string& device) {
    CLinuxEnumerateDevices enumerator(sdOnly);
    const bool ran = enumerator.GetDeviceWithLabel(label, device);
    std::cout << "find " << label << ": " << (ran ? "true" : "false") << " " << device << "\n";
    return ran && !device.empty();
}

int mounted(const std::string& label, bool readWrite, const std::string& file, const std::string& text) {
    std::string device;
    if (!find(label, false, device)) return 1;
    const std::string dir = "/tmp/" + label, link = "/dev/secqrnupd-" + label;
    if (run("mkdir -p " + dir) != 0 || run("ln -sf " + device + " " + link) != 0) return 1;
    const std::string mount = readWrite ? "mount -n -t vfat -oshortname=mixed,rw " + link + " " + dir
                                        : "mount -t vfat -oshortname=mixed,ro " + link + " " + dir + " > /dev/null 2>&1";
    if (run(mount) != 0) return 1;
    const std::string path = dir + "/" + file;
    if (readWrite) {
        std::ofstream out(path, std::ios::binary);
        out << text;
        out.close();
        std::cout << "write " << path << ": " << (out ? "ok" : "failed") << "\n";
        // The drop box is unmounted by the program itself.
        for (;;) {
            const int result = ::umount(dir.c_str());
            std::cout << "umount " << dir << ": " << (result == 0 ? "0" : std::strerror(errno)) << "\n";
            if (result != 0) break;
        }
    } else {
        {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            std::cout << "read " << path << ": " << (in ? content.str() : std::string("(cannot be read)")) << "\n";
        }
        std::ofstream probe(dir + "/written-on-ro", std::ios::binary);
        probe << "x";
        probe.close();
        std::cout << "write on the read-only mount: " << (probe ? "ok" : "refused") << "\n";
        run("umount " + dir + " > /dev/null 2>&1");
    }
    run("rm -rf " + dir + " > /dev/null 2>&1");
    run("rm -f /dev/secqrnupd-* > /dev/null 2>&1");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string step = argc > 1 ? argv[1] : "";
    if (step == "find" && argc >= 3) {
        std::string device;
        run("/sbin/blockdev --report /dev/sd* > /dev/null 2>&1");
        find(argv[2], argc > 3 && std::string(argv[3]) == "sd-only", device);
        return 0;
    }
    if (step == "read" && argc == 4) return mounted(argv[2], false, argv[3], "");
    if (step == "write" && argc == 5) return mounted(argv[2], true, argv[3], argv[4]);
    std::cerr << "usage: usbdisk_probe find LABEL [sd-only] | read LABEL FILE | write LABEL FILE TEXT\n";
    return 2;
}
