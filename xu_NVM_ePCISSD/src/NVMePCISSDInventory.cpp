/*
 * Runs both back ends' drive discovery and turns what they find into one document. The constructor
 * creates the adapters, GetInventory() gathers the records into m_devices through
 * getDeviceInventory(), then passes that list and the output name to generateXML(). Direct drives
 * therefore stand before RAID ones in the list.
 */
#include "NVMePCISSDInventory.h"

#include <memory>
#include <new>

#include "InventoryXMLWriter.h"
#include "Logger.h"
#include "NVMECommonUtils.h"
#include "NVMEVORLLinuxAdapter.h"
#include "NVMEZELTOAdapter.h"

CNVMePCISSDInventory::CNVMePCISSDInventory(const std::string& outputFileName)
    : m_pDirectAdapter(nullptr), m_pRaidAdapter(nullptr), m_outputFileName(outputFileName) {
    LORP_LOG("Entering CNVMePCISSDInventory::CNVMePCISSDInventory()");
    m_pDirectAdapter = new NVMEVORLLinuxAdapter();
    m_pRaidAdapter = new ZELTO_ATTACHED::NVMEZELTOAdapter();
    LORP_LOG("Leaving CNVMePCISSDInventory::CNVMePCISSDInventory()");
}

CNVMePCISSDInventory::~CNVMePCISSDInventory() {
    LORP_LOG("Entering CNVMePCISSDInventory::~CNVMePCISSDInventory()");
    delete m_pDirectAdapter;
    delete m_pRaidAdapter;
    for (CDeviceInfo* device : m_devices) delete device;
    LORP_LOG("Leaving CNVMePCISSDInventory::~CNVMePCISSDInventory()");
}

void CNVMePCISSDInventory::getDeviceInventory() {
    LORP_LOG("Entering CNVMePCISSDInventory::getDeviceInventory()");
    std::vector<CDeviceInfo*> directDevices;
    m_pDirectAdapter->DiscoverVorlCtrlDevices(directDevices);
    std::vector<CDeviceInfo*> raidDevices;
    m_pRaidAdapter->DiscoverZeltoRAIDNVMeDevices(raidDevices);
    // Joining the two lists copies only pointers; from here on m_devices is what lets the
    // destructor find the records.
    m_devices.insert(m_devices.end(), directDevices.begin(), directDevices.end());
    m_devices.insert(m_devices.end(), raidDevices.begin(), raidDevices.end());
    LORP_LOG("Leaving CNVMePCISSDInventory::getDeviceInventory()");
}

std::vector<CDeviceInfo*> CNVMePCISSDInventory::GetInventory() {
    LORP_LOG("Entering CNVMePCISSDInventory::GetInventory()");
    getDeviceInventory();
    {
        std::unique_ptr<IDeviceXMLWriter> writer(new (std::nothrow) CInventoryXMLWriter());
        generateXML(writer, m_devices, m_outputFileName);
    }
    LORP_LOG("Leaving CNVMePCISSDInventory::GetInventory()");
    // The copy points to the same records, which the destructor deletes, so callers must not
    // delete them or use them after this object is gone.
    return m_devices;
}
