// The kernel-module manager for Linux: lsmod, modprobe and rmmod through the
// shell, judged by their exit status; nothing at all on VMware hosts.
#pragma once

#include "ITRQIPMIDriverManager.h"
#include "TRQEnvironmentInfo.h"
#include "TRQString.h"

class DriverManager : public ITRQIPMIDriverManager {
public:
    DriverManager();
    unsigned IsIPMIDriverAvailable() override;
    unsigned ReleaseIPMIDriver() override;
    /// Calls ReleaseIPMIDriver.
    ~DriverManager() override;

    /// Status of the check command (0: the module is listed).
    unsigned IsDriverAvailable(TRQString module);
    /// True when all three modules were missing and every load failed.
    bool LoadIPMIDriver();
    /// Status of the load command.
    unsigned LoadDriver(TRQString module);
    /// Status of the remove command (after a 3-second pause).
    unsigned ReleaseDriver(TRQString module);

private:
    /// True on VMware ESX or ESXi, where modules are left alone.
    bool isVMwareHost(bool esxiOnly);

    bool m_devIntfPresent;
    bool m_msgHandlerPresent;
    bool m_siPresent;
    bool m_available;
    bool m_loadAttempted;
    TRQEnvironmentInfo m_environment;
};
