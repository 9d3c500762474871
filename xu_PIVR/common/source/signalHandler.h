// Keeps an interrupt from ending the process in the middle of a controller
// command.
#pragma once

class CSignalHandler {
public:
    CSignalHandler() {}
    ~CSignalHandler() {}

    /// Makes the process ignore SIGINT from now on; false when that failed.
    bool setupSignalHandlers();
};
