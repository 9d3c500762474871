// One thread's session: its own command processor (its own handle on the
// IPMI device) and its own retry configuration.
#pragma once

#include "CTRQIPMICommandData.h"
#include "IIPMICommandProcessor.h"
#include "TRQIPMIXMLConfig.h"

class TRQIPMISession {
public:
    TRQIPMISession();
    /// Frees the configuration and the command processor (closing its device).
    virtual ~TRQIPMISession();

    /// Opens the processor and fills the configuration (file values win,
    /// else the application default, else configuration); true when ready.
    bool Initialize(const _TRQIPMIConfiguration* configuration);
    /// Takes each key the configuration file gives; true.
    bool InitializeFromFile();
    /// Runs one request: the processor's result, or 0x101 without a processor.
    /// The record's configuration pointer is as the caller left it afterwards.
    unsigned ProcessCommand(CTRQIPMICommandData& command);
    /// Frees the processor and the configuration; true.
    bool Release();

    /// Sets the file name of the configuration source all sessions share.
    static void SetConfigurationFileName(TRQString name);

    /// Tests only: makes source the shared configuration source and returns
    /// the previous one; nullptr puts back the built-in "TRQIPMIConfig.xml".
    static ITRQIPMIConfiguration* setConfigurationSource(ITRQIPMIConfiguration* source);

private:
    static ITRQIPMIConfiguration& configurationSource();

    IIPMICommandProcessor* m_pProcessor;
    bool m_bInitialized;
    bool m_bConfiguredFromFile;
    _TRQIPMIConfiguration* m_pConfiguration;

    static TRQIPMIXMLConfig mIPMIXMLConfig;
};
