// Option -i: the inventory document of every NVMe drive both back ends find.
#pragma once

#include <string>
#include <vector>

#include "IDeviceInventory.h"

class NVMEVORLLinuxAdapter;
namespace ZELTO_ATTACHED {
class NVMEZELTOAdapter;
}

class CNVMePCISSDInventory : public IDeviceInventory {
public:
    /// Creates both back ends; nothing is discovered yet.
    explicit CNVMePCISSDInventory(const std::string& outputFileName);
    /// Destroys the back ends, then every record.
    ~CNVMePCISSDInventory() override;

    /// Discovers every drive and writes the inventory document; returns a copy
    /// of the record list.
    std::vector<CDeviceInfo*> GetInventory() override;
    /// Lets the direct, then the RAID back end discover into the run's list.
    void getDeviceInventory();

private:
    CNVMePCISSDInventory(const CNVMePCISSDInventory&) = delete;
    CNVMePCISSDInventory& operator=(const CNVMePCISSDInventory&) = delete;

    NVMEVORLLinuxAdapter* m_pDirectAdapter;
    ZELTO_ATTACHED::NVMEZELTOAdapter* m_pRaidAdapter;
    std::vector<CDeviceInfo*> m_devices;
    std::string m_outputFileName;
};
