#include "PlatformLayer.h"

#include <unistd.h>

#include <fstream>

std::string CPlatformLayer::getCurrentDirectory() {
    char buf[2048] = {0};
    if (getcwd(buf, sizeof buf) == nullptr) buf[0] = '\0';
    return std::string(buf) + "/";
}

bool CPlatformLayer::IsFileExits(const std::string& name) {
    std::ifstream in(getCurrentDirectory() + name);
    return in.is_open();
}
