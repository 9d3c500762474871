#include "FuzzSupport.h"

#include <dirent.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzsupport {

namespace {

std::string g_dir;

void ignoreXmlError(void*, const char*, ...) {}

void removeScratch() {
    if (g_dir.empty()) return;
    if (DIR* d = opendir(g_dir.c_str())) {
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
        for (const std::string& name : names) std::remove((g_dir + "/" + name).c_str());
    }
    rmdir(g_dir.c_str());
}

}  // namespace

const std::string& scratchWorkingDir() {
    if (g_dir.empty()) {
        char templ[] = "/tmp/nvmefuzz.XXXXXX";
        if (mkdtemp(templ) == nullptr || chdir(templ) != 0) std::abort();
        g_dir = templ;
        std::atexit(removeScratch);
    }
    return g_dir;
}

void silenceXmlErrors() { xmlSetGenericErrorFunc(nullptr, ignoreXmlError); }

void writeFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = scratchWorkingDir() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

}  // namespace fuzzsupport
