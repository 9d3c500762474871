// Stand-in with the two platform operations the package reader needs, until
// the platform layer proper is merged; it goes away then.
#pragma once

#include <string>

class CPlatformLayer {
public:
    static std::string getCurrentDirectory();
    static bool IsFileExits(const std::string& name);
};
