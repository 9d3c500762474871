// Stands in for the flash-store log in these tests: every line is kept.
#include "QuarnLogCapture.h"

#include <mutex>

#include "QuarnLog.h"

namespace {

std::mutex gLock;
std::vector<std::string> gLines;

}  // namespace

void logQuarnMsg(const char*, unsigned int, std::string text) {
    std::lock_guard<std::mutex> guard(gLock);
    gLines.push_back(std::move(text));
}

namespace quarnlog {

std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(gLock);
    return gLines;
}

void clear() {
    std::lock_guard<std::mutex> guard(gLock);
    gLines.clear();
}

}  // namespace quarnlog
