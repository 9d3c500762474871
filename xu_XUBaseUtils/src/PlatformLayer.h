// The program's gateway to the platform: static operations that create the
// one platform implementation on first use and forward to it.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "IPlatformImpl.h"

class CPlatformLayer {
public:
    CPlatformLayer() = default;
    ~CPlatformLayer() = default;

    /// The implementation object, created on first use and never deleted.
    static IPlatformImpl* GetPlatform();

    static bool isWIMSEInstalled();
    static bool InstallWimse();
    static bool UninstallWimse();
    static void* Load_Library(const std::string& name);
    static void FreeLibrary(void* handle);
    static void* GetProcAddress(void* handle, const std::string& symbol);
    static int ExecuteCmd(const std::string& command, bool flag, int64_t& value);
    static int ExecuteCmdNoWait(const std::string& command, bool flag, int64_t& value);
    static void Sleep(int seconds);
    static std::string getCurrentDirectory();
    static std::string getCurrentProcessDirectory();
    static bool setCurrentDirectory(const std::string& dir);
    static std::list<std::string> GetFileList(const std::string& dir);
    static std::list<std::string> GetFileListName(const std::string& dir);
    static bool IsFileExits(const std::string& name);
    static bool IsFileExistsAbs(const std::string& path);
    static void* LoadWimseLibrary(const std::string& name);
    static bool isUSBblocklisted();
    static void unloadUSB();
    static void* Load_Library_without_Customization(const std::string& name);

    /// Creates or empties the debug marker file in the working directory;
    /// true when it could be opened.
    static bool CreateEmptyLORPDebuLogFile();

    /// Tests only: makes impl (a class derived from CLinuxImpl) the
    /// implementation and returns the previous one, which the test puts back
    /// when it ends. nullptr lets the next call create a CLinuxImpl again.
    static IPlatformImpl* setPlatformImpl(IPlatformImpl* impl);

private:
    static IPlatformImpl* m_pPlatformImpl;
};
