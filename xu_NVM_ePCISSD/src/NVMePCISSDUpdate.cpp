#include "NVMePCISSDUpdate.h"

#include <memory>
#include <new>
#include <sstream>

#include "Logger.h"
#include "NVMECommonUtils.h"
#include "NVMEVORLLinuxAdapter.h"
#include "NVMEZELTOAdapter.h"
#include "PlatformLayer.h"
#include "RollbackStep.h"
#include "UpdateXMLWriter.h"

CNVMePCISSDUpdate::CNVMePCISSDUpdate(const std::string& outputFileName)
    : m_pDirectAdapter(nullptr), m_pRaidAdapter(nullptr), m_outputFileName(outputFileName),
      m_documentWritten(false) {
    LORP_LOG("Entering CNVMePCISSDUpdate::CNVMePCISSDUpdate()");
    m_pDirectAdapter = new NVMEVORLLinuxAdapter();
    m_pRaidAdapter = new ZELTO_ATTACHED::NVMEZELTOAdapter();
    LORP_LOG("Leaving CNVMePCISSDUpdate::CNVMePCISSDUpdate()");
}

CNVMePCISSDUpdate::~CNVMePCISSDUpdate() {
    LORP_LOG("Entering CNVMePCISSDUpdate::~CNVMePCISSDUpdate()");
    delete m_pDirectAdapter;
    delete m_pRaidAdapter;
    for (CDeviceInfo* device : m_devices) delete device;
    LORP_LOG("Leaving CNVMePCISSDUpdate::~CNVMePCISSDUpdate()");
}

std::vector<CDeviceInfo*> CNVMePCISSDUpdate::Update() {
    LORP_LOG("Entering CNVMePCISSDUpdate::Update()");
    updateDevices();
    if (!m_documentWritten) writeUpdateDocument();
    LORP_LOG("Leaving CNVMePCISSDUpdate::Update()");
    return m_devices;
}

void CNVMePCISSDUpdate::writeUpdateDocument() {
    std::unique_ptr<IDeviceXMLWriter> writer(new (std::nothrow) CUpdateXMLWriter());
    generateXML(writer, m_devices, m_outputFileName);
    m_documentWritten = true;
}

int CNVMePCISSDUpdate::getPayloadFiles(std::string& payloadPath, std::list<std::string>& payloadFiles) {
    LORP_LOG("Entering CNVMePCISSDUpdate::getPayloadFiles()");
    // The folder name is appended with no separator, so the directory must come back ending in a
    // slash.
    const std::string payloadFolder = CPlatformLayer::getCurrentProcessDirectory() + "payload";
    payloadFiles = CPlatformLayer::GetFileList(payloadFolder);
    int result = 1;
    // With 0 or 2 entries payloadPath stays as the caller passed it, while payloadFiles holds the
    // listing either way.
    if (payloadFiles.size() == 1) {
        payloadPath = payloadFiles.front();
        LORP_LOG("getPayloadPath: Payload file name is: " + payloadPath);
        result = 0;
    } else {
        LORP_LOG("getPayloadPath: Zero or more than one payload file found");
    }
    LORP_LOG("Leaving CNVMePCISSDUpdate::getPayloadFiles()");
    return result;
}

int CNVMePCISSDUpdate::populateRollbackPartition(const std::list<std::string>& payloadFiles, bool coldPowerCycle,
                                                 bool& powerCycleResult) {
    LORP_LOG("Entering CNVMePCISSDUpdate::populateRollbackPartition()");
    // Set before anything can fail, so a failed directory change returns -1 with powerCycleResult
    // still true: the flag speaks of the power cycle alone.
    powerCycleResult = true;
    int result = -1;
    if (!CPlatformLayer::setCurrentDirectory(CPlatformLayer::getCurrentProcessDirectory())) {
        LORP_LOG("ERROR: SetCurrentDirectory failed: Unable to set current Directory");
    } else {
        try {
            result = runRollbackStep(payloadFiles, coldPowerCycle, powerCycleResult);
            if (result != 0)
                LORP_LOG("CNVMePCISSDUpdate::populateRollPartition() pRollBackPopulator.PopulateRollbackPartition "
                         "failure");
        } catch (PIVRErrorCode code) {
            LORP_LOG("Error Code receivie from PIVR is " + std::to_string(static_cast<unsigned>(code)));
            LORP_LOG("ERROR: Caught exception in CNVMePCISSDUpdate::populateRollPartition()");
            result = code;
        } catch (...) {
            LORP_LOG("ERROR: Caught an unknown exception in CNVMePCISSDUpdate::populateRollPartition()");
            result = -1;
        }
    }
    LORP_LOG("Leaving CNVMePCISSDUpdate::populateRollbackPartition()");
    return result;
}

// Code 55 has its own text; every other value, 0 included, gets the general failure text, so ask
// only after a failure. The text goes out both through message and as the return value.
std::string CNVMePCISSDUpdate::mapErrorCodeToMessage(int code, std::string& message) {
    message = code == 55 ? "Zenquil Controller is disabled on your system." : "The firmware update failed";
    return message;
}

void CNVMePCISSDUpdate::updateDevices() {
    LORP_LOG("Entering CNVMePCISSDUpdate::updateDevices()");
    std::string payload;
    std::list<std::string> payloadFiles;
    if (getPayloadFiles(payload, payloadFiles) != 0) {
        LORP_LOG("updateDevices(): Payload directory mismatch");
        setErrorDeviceInfo(m_devices, "Payload directory is not proper.");
        LORP_LOG("Leaving CNVMePCISSDUpdate::updateDevices()");
        return;
    }

    // The direct back end discovers straight into the run's list, the RAID
    // back end into its own, appended whatever its result.
    const int directResult = m_pDirectAdapter->UpdateVorlCtrlDevices(payload, m_devices);
    std::vector<CDeviceInfo*> raidDevices;
    const bool raidResult = m_pRaidAdapter->UpdateZeltoRAIDNVMeDevices(raidDevices, payload);
    std::ostringstream line;
    line << "updateDevices(): Direct attached NVMe PCISSD update result = " << (directResult != 0 ? 1 : 0)
         << "\nupdateDevices(): ZELTO attached NVMe PCISSD update result = " << (raidResult ? 1 : 0);
    LORP_LOG(line);
    m_devices.insert(m_devices.end(), raidDevices.begin(), raidDevices.end());

    if (directResult == 0 && !raidResult) {
        LORP_LOG("Leaving CNVMePCISSDUpdate::updateDevices()");
        return;
    }

    bool coldPowerCycle = false;
    for (const CDeviceInfo* device : m_devices) {
        if (device->getColdPowerCycleRequired()) {
            coldPowerCycle = true;
            LORP_LOG("updateDevices(): At lease one NVMe PCISSD disk firmware update requires cold powerCycle.");
            break;
        }
    }
    LORP_LOG("updateDevices(): At lease one NVMe PCISSD disk firmware update is successful. Rollback is mandatory "
             "now");

    // The drives are done and the step changes no record: the document goes
    // out now, so that a step stopped or killed midway leaves the results.
    writeUpdateDocument();

    bool powerCycleResult = true;
    const int rollbackResult = populateRollbackPartition(payloadFiles, coldPowerCycle, powerCycleResult);
    if (rollbackResult != 0) {
        std::ostringstream outcome;
        outcome << "ERROR: Populating the rollback partition is failed with error code " << std::hex
                << static_cast<unsigned int>(rollbackResult);
        LORP_LOG(outcome);
    } else {
        LORP_LOG("updateDevices(): Populating the rollback partition is success");
    }
    LORP_LOG("Leaving CNVMePCISSDUpdate::updateDevices()");
}
