// Option -u: flashes every supported drive with the payload image, hands the
// package to the controller's rollback store after a success and writes the
// update document.
#pragma once

#include <string>
#include <list>
#include <vector>

#include "IDeviceExecution.h"

class NVMEVORLLinuxAdapter;
namespace ZELTO_ATTACHED {
class NVMEZELTOAdapter;
}

class CNVMePCISSDUpdate : public IDeviceExecution {
public:
    /// Creates both back ends.
    explicit CNVMePCISSDUpdate(const std::string& outputFileName);
    /// Destroys the back ends, then every record.
    ~CNVMePCISSDUpdate() override;

    /// Updates the drives and writes the update document; returns a copy of
    /// the record list.
    std::vector<CDeviceInfo*> Update() override;
    /// The update itself: payload, both back ends, then, when a drive was
    /// updated, the update document and the rollback step.
    void updateDevices();

    /// Lists the payload folder beside the executable; 0 and the one entry's
    /// path when it holds exactly one entry, else 1.
    int getPayloadFiles(std::string& payloadPath, std::list<std::string>& payloadFiles);
    /// Moves into the executable's directory and hands the payload to the
    /// rollback step; returns its result (0 success, -1 when the directory
    /// could not be changed or an unknown exception arrived). powerCycleResult
    /// is false only when a requested cold power cycle was refused.
    int populateRollbackPartition(const std::list<std::string>& payloadFiles, bool coldPowerCycle,
                                  bool& powerCycleResult);
    /// The operator's text for a rollback code.
    std::string mapErrorCodeToMessage(int code, std::string& message);

private:
    /// Writes the update document of m_devices (to the output file, else
    /// standard output).
    void writeUpdateDocument();

    CNVMePCISSDUpdate(const CNVMePCISSDUpdate&) = delete;
    CNVMePCISSDUpdate& operator=(const CNVMePCISSDUpdate&) = delete;

    NVMEVORLLinuxAdapter* m_pDirectAdapter;
    ZELTO_ATTACHED::NVMEZELTOAdapter* m_pRaidAdapter;
    std::vector<CDeviceInfo*> m_devices;
    std::string m_outputFileName;
    bool m_documentWritten;
};
