// Makes the command processor of a session.
#pragma once

#include "IIPMICommandProcessor.h"

class IPMICommandProcessorCreator {
public:
    /// A new processor whose device opened, or null.
    static IIPMICommandProcessor* Create();
};
