/*
 * Builds the directory, with its closing slash, where a partition's files appear: /vmfs/volumes/
 * on ESXi, /tmp/ for any other type.
 */
#include <cstdio>

#include "OSTypes.h"
#include "SecureQuarn.h"

bool secureQuarn::getPartDrive(std::string name, std::string* dir) {
    *dir = (m_osType == ESXi ? "/vmfs/volumes/" : "/tmp/") + name + "/";
    return true;
}

bool secureQuarn::getDynPartDrive(const char* name, char* out) {
    // Callers size out at 1024 bytes.
    std::snprintf(out, 1024, m_osType == ESXi ? "/vmfs/volumes/%s/" : "/tmp/%s/", name);
    return true;
}
