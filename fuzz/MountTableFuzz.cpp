// The mount table as /proc/self/mountinfo gives it, of any bytes, read for
// the mounts on a mount directory before an unmount or a removal: whatever
// lines come first, a mount on the drop box's directory that the kernel
// writes after them is found, with its source read whole (its escaped
// blanks, tabs, line ends and backslashes decoded, every other byte as it
// stands), and is the topmost one; no source read holds a line end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "OsServices.h"
#include "QuarnMount.h"

namespace {

const char* const kDir = "/tmp/SECUPD";

class FuzzedTable : public os::IFileSystem {
public:
    std::string table;
    bool mountInfo(std::string& text) override {
        text = table;
        return true;
    }
    int umount(const char*) override { std::abort(); }  // nothing here unmounts
    void sync() override {}
};

// A field as the kernel writes it into the table.
std::string escaped(const std::string& field) {
    std::string out;
    for (char c : field) {
        switch (c) {
        case ' ': out += "\\040"; break;
        case '\t': out += "\\011"; break;
        case '\n': out += "\\012"; break;
        case '\\': out += "\\134"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The source of the last mount: the input's first bytes, no zero byte
    // (the kernel's texts hold none).
    std::string source;
    for (char c : input.substr(0, 32))
        if (c != '\0') source += c;
    if (source.empty()) source = "none";
    FuzzedTable table;
    table.table = input + "\n36 25 0:99 / " + kDir + " rw,relatime shared:7 - fuse " + escaped(source) +
                  " rw,user_id=0\n";
    os::IFileSystem* before = os::setFileSystem(&table);
    std::vector<std::string> sources;
    const bool read = mountSourcesOn(kDir, sources);
    os::setFileSystem(before);
    if (!read || sources.empty() || sources.back() != source) std::abort();
    // Only the own line can name the source with a line end in it.
    for (size_t i = 0; i + 1 < sources.size(); ++i)
        if (sources[i].find('\n') != std::string::npos) std::abort();
    return 0;
}
