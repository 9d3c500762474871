// The IPMI library's entry: initialise once, send requests on the calling
// thread's session, release, destroy.
#pragma once

#include "TRQIPMIDataTypes.h"
#include "TRQString.h"

class TRQIPMIInterfaceImpl {
public:
    TRQIPMIInterfaceImpl();
    /// Destroys every session, then closes the library log.
    virtual ~TRQIPMIInterfaceImpl();

    /// Checks the kernel modules and opens the calling thread's session: 0
    /// ready, 1 no module could be loaded, 0x101 no IPMI device opened.
    unsigned Initialize(const _TRQIPMIConfiguration* configuration);
    /// The same, after making fileName the shared configuration file.
    unsigned Initialize(TRQString fileName);
    /// Sends one request and receives its reply: 0 (the completion code is
    /// in reply byte 2), 0x101 bad record, 0x140 transport failure.
    unsigned IPMIRequest(_TRQIPMICommandData* record);
    /// Ends the calling thread's session; true.
    bool Release();

    /// Switches the library log on when the debug marker file exists.
    static void InitializeTRQLogger();
};
