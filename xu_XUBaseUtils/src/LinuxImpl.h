// The Linux implementation of the platform interface. Commands, sleeps and
// library loading go through the seams of OsServices.h; a test may also
// install a class derived from this one in CPlatformLayer, and because the
// composed operations call the others through the interface, replacing one
// operation changes the operations built on it.
#pragma once

#include "IPlatformImpl.h"

class CLinuxImpl : public IPlatformImpl {
public:
    CLinuxImpl() = default;
    ~CLinuxImpl() = default;

    bool isWIMSEInstalled() override;
    bool InstallWimse() override;
    bool UninstallWimse() override;
    void* LoadLibrary(const std::string& name) override;
    void FreeLibrary(void* handle) override;
    void* GetProcAddress(void* handle, const std::string& symbol) override;
    int ExecuteCmd(const std::string& command, bool flag, int64_t& value) override;
    int ExecuteCmdNoWait(const std::string& command, bool flag, int64_t& value) override;
    void Sleep(int seconds) override;
    std::string getCurrentDirectory() override;
    std::string getCurrentProcessDirectory() override;
    bool setCurrentDirectory(const std::string& dir) override;
    std::list<std::string> GetFileList(const std::string& dir) override;
    std::list<std::string> GetFileListName(const std::string& dir) override;
    bool IsFileExits(const std::string& name) override;
    bool IsFileExistsAbs(const std::string& path) override;
    void* LoadWimseLibrary(const std::string& name) override;
    bool isUSBblocklisted() override;
    void unloadUSB() override;
    void* LoadLibrarywithoutCustomization(const std::string& name) override;

    /// Hardware-access library installs not yet matched by an uninstall.
    static int32_t nWIMSEInstallRefCount;
    /// The package's hardware-access library was installed before the first install.
    static bool bWIMSEAlreadyInstalled;
    /// The USB storage driver is missing and could not be loaded.
    static bool bUSBDriverNotLoaded;
    /// This program loaded the USB storage driver and removes it again.
    static bool bUSBDriverLoadedByLORP;
    /// The USB storage driver check has run since start or the last unload.
    static bool bUSBBlocklistCheckDone;

    /// True when uname names the VMware ESXi kernel ("VMkernel", any case).
    bool isESXiSystem();
    /// True when the VMware release file names ESX 3 or 4; logs what it found.
    bool isESXSystem();
    /// True when the USB storage driver is built into the running kernel.
    bool isUSBStorageStaticallyLinked();
    /// True when a hardware-access library of another product loads by bare name.
    bool isTROVIKWIMSEInstalled();

private:
    /// The directory the package's hardware-access library is installed in.
    std::string wimseLibraryDirectory();
    /// True when the path is a regular file that opens for reading; logs which.
    static bool isReadable(const std::string& path);
};
