/*
 * Runs a shell command, logs it, and returns the start of its output. A failed launch gives an
 * empty string, just as a silent command does.
 */
#include <cstring>

#include "OsServices.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/executeCmd";
// Only the first block of a command's output is kept.
const size_t kOutputBytes = 512;
}  // namespace

std::string executeCmd(const std::string& cmd) {
    QUARN_LOG(cmd);
    std::string output;
    if (os::shell().capture(cmd, output) == -1) {
        QUARN_LOG("executeCmd : popen failed");
        return std::string();
    }
    output = output.substr(0, kOutputBytes);
    // Cuts the text at the first NUL byte.
    output = output.substr(0, std::strlen(output.c_str()));
    QUARN_LOG(output);
    return output;
}
