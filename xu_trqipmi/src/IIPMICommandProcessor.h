// A command processor: carries one request record to the management
// controller and its reply back.
#pragma once

#include "CTRQIPMICommandData.h"

class IIPMICommandProcessor {
public:
    virtual ~IIPMICommandProcessor() {}
    /// One request with its resends: 0 when a reply arrived, else a failure code.
    virtual unsigned ExecuteCommand(CTRQIPMICommandData& command) = 0;
    /// Opens the transport: 0 when ready.
    virtual unsigned Initialize() = 0;
};
