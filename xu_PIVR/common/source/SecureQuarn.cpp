#include "SecureQuarn.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "GenerationType.h"
#include "Logger.h"
#include "OSTypes.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "QuarnIPMI.h"
#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"
#include "StopSignals.h"
#include "signalHandler.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/SecureQuarn";

// Status codes an IPMI library may give for a missing driver or library.
const int kIpmiDriverMissing = 274;
const int kIpmiLibraryNotLoadable = 273;

const unsigned short kSessionTimeout = 1200;
const unsigned short kRestartSessionTimeout = 60;
const int kSessionAttempts = 36;
const int kRestartPasses = 24;

const uint32_t kSmallDropBox = 0x1D00000;
const uint32_t kLargeDropBox = 0x12400000;

const char* const kRecoveryBypassComponent = "28897";

bool markerFileExists() {
    struct stat st;
    // stat fails for any unreachable path, which then counts as no marker.
    return ::stat(strEnableLogFileName.c_str(), &st) == 0;
}

// Lower-case hexadecimal without padding.
std::string hexText(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// The action of a stop signal during the object's life.
void stopTheStep(int signal, void* store) { static_cast<secureQuarn*>(store)->stopOnSignal(signal); }

}  // namespace

secureQuarn::secureQuarn()
    : m_errorStage(0),
      m_sessionHandle(),
      m_copyState(0),
      m_lastError(PIVR_SUCCESS),
      m_errorDetail(0),
      m_quarnType(4),
      m_cfgOrder(0),
      m_osType(-1),
      m_restart(0),
      m_firstFileAdded(0),
      m_maxDropBoxSize(kSmallDropBox),
      m_freshInstall(false),
      m_halWasRunning(false),
      m_initDone(false),
      m_copyVerified(true),
      m_currentIncomplete(false),
      m_previousGetsPackage(false) {
    QUARN_ANY_THROW_FAILS(nullptr, false, [&] {
        if (!bQuarnDebugLog && markerFileExists()) {
            // A log that cannot be opened stays switched on; its lines are lost.
            openQuarnLog();
            QUARN_LOG("Debug message logging started.");
        }
        m_freshInstall = false;
        m_errorStage = 1;
        m_halWasRunning = IsHalDaemonRunning();
        CSignalHandler signals;
        signals.setupSignalHandlers();
        // From here on there is something to clean up when the step is stopped.
        stopsignals::catchStop(stopTheStep, this);
        if (!secureQuarnInitIPMI()) {
            QUARN_LOG("PIVR Library initialization failed");
            return false;
        }
        storeErrorInfo(PIVR_SUCCESS);
        getLinuxOSVer();
        if (m_osType == -1) QUARN_LOG("Unsupported OS");
        const char* arbitratorCheck = nullptr;
        if (m_osType == ESX || m_osType == ESX4 || m_osType == ESX4_1)
            arbitratorCheck = "ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null";
        else if (m_osType == ESXi)
            arbitratorCheck = "ps | grep -i -q vmware-usbarbitrator  > /dev/null";
        if (arbitratorCheck != nullptr && os::shell().system(arbitratorCheck) == 0) {
            QUARN_LOG("usbarbitrator serice is running.. please stop it");
            storeErrorInfo(PIVR_USBARBITRATORRUNNING);
            m_initDone = false;
            return false;
        }
        if (!udevhalInstall()) QUARN_LOG("Udev and Hal Installation failed");
        return true;
    }, [&] { m_initDone = false; });
}

bool secureQuarn::secureQuarnInitIPMI() {
    m_initDone = false;
    const int status = InitTRQIPMILibrary();
    if (status == 0) {
        m_initDone = true;
        m_quarnType = static_cast<uint32_t>(GetQuarnType());
        return true;
    }
    if (status == kIpmiDriverMissing) {
        QUARN_LOG("IPMI Driver is not installed");
        storeErrorInfo(PIVR_IPMIDRIVERMISSING);
    } else {
        QUARN_LOG("Loading or Intialization of TRQ IPMI Library Failed");
        // Both cases share one log line, so the stored code tells them apart: 273 means the
        // library could not be loaded, any other status reaching this point means it failed to
        // start.
        storeErrorInfo(status == kIpmiLibraryNotLoadable ? PIVR_IPMILIBLOADFAILED : PIVR_IPMIINITFAILED);
    }
    return false;
}

int secureQuarn::secureQuarnInit() {
    // The drop box's limit is set once the store was looked at, a failure
    // included; not on an unsupported system nor on a server without one.
    bool looked = true;
    const int result = QUARN_ANY_THROW_FAILS(nullptr, 0, [&] {
        m_initDone = false;
        getLinuxOSVer();
        if (m_osType == -1) {
            QUARN_LOG("Unsupported OS");
            looked = false;
            return 0;
        }
        GenerationType = GetSystemGeneration();
        if (GenerationType > 5) {
            m_initDone = true;
            QUARN_LOG("INFO - This is >GenKet server. SecureQuarn IPMI calls are not supported.");
            QUARN_LOG("Exiting secureQuarnInit()");
            looked = false;
            return 1;
        }
        m_quarnType = static_cast<uint32_t>(GetQuarnType());
        bool ready = m_quarnType != 0;
        if (ready && !IsQuarnEnabled()) {
            QUARN_LOG("Quarn is disabled.");
            storeErrorInfo(PIVR_QUARNDISABLED);
            ready = false;
        }
        if (ready && m_quarnType > 3) ready = false;
        if (ready) {
            bool open = false;
            for (int attempt = 0; attempt < kSessionAttempts && !open; ++attempt) {
                open = BeginQuarnSessionExtended(kSessionTimeout);
                if (!open) {
                    QUARN_LOG("BeginQUARNSessionExt Session failed trying with BeginQuarnSession");
                    open = BeginQuarnSession(kSessionTimeout);
                }
                if (!open) CPlatformLayer::Sleep(2);
            }
            if (!open) {
                QUARN_LOG("Begin Quarn Session Failed.");
            } else {
                QUARN_LOG("Quarn Session Handle(" + hexText(m_sessionHandle.sessHandle & 0xFF) + ", " +
                          hexText(m_sessionHandle.sessHandle >> 8) + ")");
                getPartInfo(getPartIndexInfo());
                DetachAll();
                const unsigned short dynamic = getDynPartIndexInfo();
                if (dynamic != 0) {
                    QUARN_LOG("secureQuarnInit some dynamic partitions exist.");
                    deleteDynPartWithName(dynamic, dynDriveName);
                } else {
                    QUARN_LOG("secureQuarnInit dynamic parition doesn't exists.");
                }
                m_initDone = true;
                return 1;
            }
        }
        return 0;
    }, [&] { m_initDone = false; });
    if (looked) m_maxDropBoxSize = GenerationType < 1 ? kSmallDropBox : kLargeDropBox;
    return result;
}

secureQuarn::~secureQuarn() { releaseAll(); }

void secureQuarn::releaseAll() {
    // The clean-up below runs whole; a stop signal arriving meanwhile ends
    // the process after it.
    stopsignals::disarm();
    m_cfgEntries.clear();
    try {
        if (m_sessionHandle.sessHandle != 0) {
            if (!EndQuarnSession()) QUARN_LOG("EndQuarnSession failed");
            m_sessionHandle = sessionHandle();
        }
        if (m_restart != 0) {
            if (m_quarnType == 2 || m_quarnType == 3) {
                CPlatformLayer::Sleep(60);
                QUARN_LOG("QUARN Lite/Liter NOT resetting Varnik");
            } else {
                rstVarnik();
                CPlatformLayer::Sleep(60);
                // Wait until the controller opens sessions again.
                bool back = false;
                for (int pass = 0; pass < kRestartPasses && !back; ++pass) {
                    back = BeginQuarnSessionExtended(kRestartSessionTimeout) ||
                           BeginQuarnSession(kRestartSessionTimeout);
                    if (back) {
                        EndQuarnSession();
                        CPlatformLayer::Sleep(60);
                    } else {
                        CPlatformLayer::Sleep(10);
                    }
                }
                if (!back) QUARN_LOG("Reboot wait timeout reached");
            }
        }
        ReleaseTRQIPMILibrary();
        const bool removed = udevhalUninstall();
        QUARN_LOG("Udev and Hal udevhalUninstall ");
        if (!removed) QUARN_LOG("Udev and Hal Uninstallation failed");
        CPlatformLayer::unloadUSB();
        if (bQuarnDebugLog) closeQuarnLog();
    } catch (const std::bad_alloc&) {
        QUARN_LOG("secureQuarn::~secureQuarn() caught bad allocation excepton occured ");
    } catch (...) {
        QUARN_LOG("secureQuarn::~secureQuarn() caught excepton occured ");
    }
    stopsignals::releaseStop();
}

void secureQuarn::stopOnSignal(int signal) {
    QUARN_LOG("Stop signal " + std::to_string(signal) + " received: ending the rollback step with its clean-up");
    try {
        // Without a session nothing was attached or mounted. With one, what
        // the step has mounted, linked and attached goes; then the drop box,
        // as a failed step leaves it to the clean-up.
        if (m_sessionHandle.sessActive != 0) {
            detachStaticLeftAttached();
            DetachAll();
            const unsigned short dynamic = getDynPartIndexInfo();
            if (dynamic != 0) deleteDynPartWithName(dynamic, dynDriveName);
        }
    } catch (...) {
        QUARN_LOG("PIVR internal error");
    }
    // The object's own clean-up (session, IPMI library, udev rules, USB
    // storage module, log), after which the signal ends the process; the
    // step's frames are never returned to.
    releaseAll();
    stopsignals::endBySignal(signal);
}

bool secureQuarn::isESXiOS() {
    QUARN_LOG("Enter secureQuarn::isESXiOS");
    getLinuxOSVer();
    const bool esxi = m_osType == ESXi;
    if (esxi) QUARN_LOG("ESXi OS Found");
    QUARN_LOG("Exit secureQuarn::isESXiOS");
    return esxi;
}

void secureQuarn::setRestart() { m_restart = 1; }

void secureQuarn::storeErrorInfo(unsigned char code) { m_lastError = code; }

unsigned char secureQuarn::getPIVRError() { return m_lastError; }

unsigned short secureQuarn::swapBytes(unsigned short value) {
    // The operands are promoted to int, so the cast drops the bits shifted past 16: 0x1234 becomes
    // 0x3412.
    return static_cast<unsigned short>((value << 8) | (value >> 8));
}

bool secureQuarn::byPassRecoveryState() {
    std::string id;
    if (!get_comp_id(id)) {
        QUARN_LOG("byPassRecoveryState: Could not get Component ID");
        return false;
    }
    QUARN_LOG("byPassRecoveryState: Component ID is " + id);
    // Compared as text, so "028897" would not match. An id that could not be read means no bypass.
    if (id == kRecoveryBypassComponent) {
        QUARN_LOG("byPassRecoveryState: Component ID Matched for recovery state bypass.");
        return true;
    }
    QUARN_LOG("byPassRecoveryState: Component ID Didn't match for recovery state bypass.");
    return false;
}

int secureQuarn::Ascii2Hex(std::string text) {
    // strtoul accepts an optional "0x" and stops at the first other character: "1Fz" gives 31.
    return static_cast<int>(std::strtoul(text.c_str(), nullptr, 16));
}
