#include "PlatformLayer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LinuxImpl.h"
#include "Logger.h"
#include "OsServices.h"
#include "StopSignals.h"

IPlatformImpl* CPlatformLayer::m_pPlatformImpl = nullptr;

IPlatformImpl* CPlatformLayer::GetPlatform() {
    if (m_pPlatformImpl == nullptr) m_pPlatformImpl = new CLinuxImpl();
    return m_pPlatformImpl;
}

// Neither object is deleted here. The previous pointer is null when no call has created an
// implementation yet; putting that null back is allowed and makes GetPlatform create one at the
// next call.
IPlatformImpl* CPlatformLayer::setPlatformImpl(IPlatformImpl* impl) {
    IPlatformImpl* previous = m_pPlatformImpl;
    m_pPlatformImpl = impl;
    return previous;
}

bool CPlatformLayer::isWIMSEInstalled() { return GetPlatform()->isWIMSEInstalled(); }
bool CPlatformLayer::InstallWimse() { return GetPlatform()->InstallWimse(); }
bool CPlatformLayer::UninstallWimse() { return GetPlatform()->UninstallWimse(); }
void* CPlatformLayer::Load_Library(const std::string& name) { return GetPlatform()->LoadLibrary(name); }
void CPlatformLayer::FreeLibrary(void* handle) { GetPlatform()->FreeLibrary(handle); }
void* CPlatformLayer::GetProcAddress(void* handle, const std::string& symbol) {
    return GetPlatform()->GetProcAddress(handle, symbol);
}
int CPlatformLayer::ExecuteCmd(const std::string& command, bool flag, int64_t& value) {
    return GetPlatform()->ExecuteCmd(command, flag, value);
}
int CPlatformLayer::ExecuteCmdNoWait(const std::string& command, bool flag, int64_t& value) {
    return GetPlatform()->ExecuteCmdNoWait(command, flag, value);
}
void CPlatformLayer::Sleep(int seconds) {
    // The rollback step's waits: a stop signal ends the step here.
    stopsignals::checkpoint();
    GetPlatform()->Sleep(seconds);
    stopsignals::checkpoint();
}
std::string CPlatformLayer::getCurrentDirectory() { return GetPlatform()->getCurrentDirectory(); }
std::string CPlatformLayer::getCurrentProcessDirectory() { return GetPlatform()->getCurrentProcessDirectory(); }
bool CPlatformLayer::setCurrentDirectory(const std::string& dir) { return GetPlatform()->setCurrentDirectory(dir); }
std::list<std::string> CPlatformLayer::GetFileList(const std::string& dir) { return GetPlatform()->GetFileList(dir); }
std::list<std::string> CPlatformLayer::GetFileListName(const std::string& dir) {
    return GetPlatform()->GetFileListName(dir);
}
bool CPlatformLayer::IsFileExits(const std::string& name) { return GetPlatform()->IsFileExits(name); }
bool CPlatformLayer::IsFileExistsAbs(const std::string& path) { return GetPlatform()->IsFileExistsAbs(path); }
void* CPlatformLayer::LoadWimseLibrary(const std::string& name) { return GetPlatform()->LoadWimseLibrary(name); }
bool CPlatformLayer::isUSBblocklisted() { return GetPlatform()->isUSBblocklisted(); }
void CPlatformLayer::unloadUSB() { GetPlatform()->unloadUSB(); }
void* CPlatformLayer::Load_Library_without_Customization(const std::string& name) {
    return GetPlatform()->LoadLibrarywithoutCustomization(name);
}

bool CPlatformLayer::CreateEmptyLORPDebuLogFile() {
    // A link planted under the marker's name is refused, not followed.
    int fd = os::openOwnFile(strEnableLogFileName, false);
    if (fd < 0) {
        LORP_LOG("CPlatformLayer::CreateEmptyLORPDebuLogFile() Unable to create " + strEnableLogFileName + ": " +
                 std::strerror(errno));
        return false;
    }
    ::close(fd);
    // The file stays empty because its presence is the whole message: CSoftwareComponentInfo's
    // openDebugLogOnMarker only asks whether it exists.
    return true;
}
