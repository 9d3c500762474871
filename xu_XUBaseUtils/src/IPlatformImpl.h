// The operating-system services of the program that are not plain file
// streams, as one abstract interface. The only implementation in the program
// is CLinuxImpl; everybody reaches it through CPlatformLayer.
#pragma once

#include <cstdint>
#include <list>
#include <string>

class IPlatformImpl {
public:
    /// True when the package's copy of the hardware-access library loads.
    virtual bool isWIMSEInstalled() = 0;
    /// Installs the hardware-access library; true when it is still unavailable.
    virtual bool InstallWimse() = 0;
    /// Uninstalls the hardware-access library; true when the script failed.
    virtual bool UninstallWimse() = 0;
    /// Opens a shared library with immediate binding; null when it does not load.
    virtual void* LoadLibrary(const std::string& name) = 0;
    /// Closes a library handle; a null handle does nothing.
    virtual void FreeLibrary(void* handle) = 0;
    /// Address of a symbol of the library, or null.
    virtual void* GetProcAddress(void* handle, const std::string& symbol) = 0;
    /// Runs a command through the shell and waits; returns its status as system(3) does.
    virtual int ExecuteCmd(const std::string& command, bool flag, int64_t& value) = 0;
    /// Starts a command in the background through the shell; returns the shell's status.
    virtual int ExecuteCmdNoWait(const std::string& command, bool flag, int64_t& value) = 0;
    /// Sleeps whole seconds.
    virtual void Sleep(int seconds) = 0;
    /// The working directory, ending in "/".
    virtual std::string getCurrentDirectory() = 0;
    /// The directory of the running executable, ending in "/".
    virtual std::string getCurrentProcessDirectory() = 0;
    /// Changes the working directory; true when it changed.
    virtual bool setCurrentDirectory(const std::string& dir) = 0;
    /// The entries of a directory as dir + "/" + name, in directory order.
    virtual std::list<std::string> GetFileList(const std::string& dir) = 0;
    /// The bare entry names of a directory, in directory order.
    virtual std::list<std::string> GetFileListName(const std::string& dir) = 0;
    /// True when the name, taken inside the working directory, opens for reading.
    virtual bool IsFileExits(const std::string& name) = 0;
    /// True when the path as given opens for reading.
    virtual bool IsFileExistsAbs(const std::string& path) = 0;
    /// Loads a library from the hardware-access library directory, else by name.
    virtual void* LoadWimseLibrary(const std::string& name) = 0;
    /// True when the USB mass-storage driver cannot be used on this host.
    virtual bool isUSBblocklisted() = 0;
    /// Removes the USB mass-storage driver when this program loaded it.
    virtual void unloadUSB() = 0;
    /// Same as LoadLibrary.
    virtual void* LoadLibrarywithoutCustomization(const std::string& name) = 0;

protected:
    // The one implementation object is never deleted, so nobody deletes
    // through this interface.
    ~IPlatformImpl() = default;
};
