/*
 * Sets SIGINT to ignored for the whole process. An ignored signal stays ignored across exec, so
 * programs started afterwards inherit this unless they set their own handling.
 */
#include "signalHandler.h"

#include <signal.h>

#include <cstring>

#include "QuarnLog.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/signalHandler";
}

bool CSignalHandler::setupSignalHandlers() {
    QUARN_LOG("Inside CSignalHandler::setupSignalHandlers()");
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGINT, &action, nullptr) != 0) {
        QUARN_LOG("CSignalHandler::setupSignalHandlers() : signal is failed");
        return false;
    }
    return true;
}
