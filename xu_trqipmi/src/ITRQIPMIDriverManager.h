// Makes sure the kernel modules of the IPMI driver are loaded while the
// library needs them.
#pragma once

class ITRQIPMIDriverManager {
public:
    /// 0 when the modules are usable (or the check does not apply), 1 when
    /// every module was missing and none could be loaded.
    virtual unsigned IsIPMIDriverAvailable() = 0;
    /// Removes the modules that were missing at the check; 0.
    virtual unsigned ReleaseIPMIDriver() = 0;
    virtual ~ITRQIPMIDriverManager() {}
};
