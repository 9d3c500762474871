// A small program that builds the rollback object the way the update run's
// rollback step does (construction, then secureQuarnInit), reports what it
// found and which rule files were installed meanwhile, and destroys it; for
// runs in the simulated server.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "GenerationType.h"
#include "UpdRollbackWrapper.h"

namespace {

std::string ruleFiles(const char* dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += " " + n;
    return out.empty() ? " none" : out;
}

}  // namespace

int main() {
    try {
        UpdRollbackWrapper* quarn = new UpdRollbackWrapper();
        std::printf("ready: initDone=%d osType=%d quarnType=%u generation=%d maxDropBox=0x%x handle=0x%04x\n",
                    quarn->m_initDone ? 1 : 0, quarn->m_osType, quarn->m_quarnType, GenerationType,
                    quarn->m_maxDropBoxSize, quarn->m_sessionHandle.sessHandle);
        std::printf("rules:%s\n", ruleFiles("/etc/udev/rules.d").c_str());
        delete quarn;
        std::printf("destroyed\n");
    } catch (unsigned char code) {
        std::printf("thrown: %u\n", code);
    }
    std::printf("rules after:%s\n", ruleFiles("/etc/udev/rules.d").c_str());
    return 0;
}
