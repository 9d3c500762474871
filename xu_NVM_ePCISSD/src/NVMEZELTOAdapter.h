// RAID back end: NVMe drives behind ZELTO RAID controllers, reached only
// through the storelib libraries.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "LORPStoreLibTalker.h"
#include "StoreLibTypes.h"

class CDeviceInfo;

namespace ZELTO_ATTACHED {

/// One library's controllers, as its initialisation listed them, and the
/// prefix that makes its controller ids reach that library again.
struct ctrlList {
    _SL_CTRL_LIST_T list;
    uint32_t prefix;
};

/// A controller whose patrol read was touched before an update: stopped
/// (mode 0), or disabled with the mode it had before.
struct ctrlStruct {
    uint32_t ctrlId;
    uint8_t mode;
};

/// Device handle of a RAID drive record: the prefixed controller id its
/// commands go to and the drive's device id. Lives until the process ends.
struct ZeltoDeviceHandle {
    uint32_t ctrlId;
    uint16_t deviceId;
};

class NVMEZELTOAdapter {
public:
    /// Builds the loader and the library table {(0, 0)}; loads no library.
    NVMEZELTOAdapter();
    /// Empties the table and lists; the loader's destruction then exits the libraries.
    ~NVMEZELTOAdapter();

    NVMEZELTOAdapter(const NVMEZELTOAdapter&) = delete;
    NVMEZELTOAdapter& operator=(const NVMEZELTOAdapter&) = delete;

    /// Appends one new record per NVMe drive behind the controllers; always true.
    bool DiscoverZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices);

    /// Discovers into the list, keeps the drives the package lists and flashes
    /// them with the payload image; true when at least one drive ended with
    /// status 0.
    bool UpdateZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices, std::string& payload);

    /// Initialises each library of the table; appends those that report controllers.
    void enumerateControllers(std::list<ctrlList>& controllers);
    /// Appends a record per NVMe drive of the listed controllers.
    void enumerateNVMePhysicalDevices(std::list<ctrlList>& controllers, std::vector<CDeviceInfo*>& devices);
    /// The drive's storelib information; zeros when the command failed.
    void getMRPDInfo(uint32_t ctrlId, uint16_t deviceId, _MR_PD_INFO& info);
    /// Identify Controller through the controller; true when the record's texts were set.
    bool sendFirmwareControllerIdentifyCmd(uint32_t ctrlId, uint16_t deviceId, CDeviceInfo* device);

    /// True when no background operation or drive state forbids the update;
    /// false with the refusal text in `message`.
    bool checkBackGroundIOOperations(uint32_t ctrlId, uint16_t deviceId, std::string& message);
    /// Stops, then disables patrol read on every controller; false with the failing step's text.
    bool preUpdateAction(std::string& message);
    bool stopPatrolRead(std::string& message);
    bool disablePatrolRead(std::string& message);
    /// Sends the image with WRITE BUFFER in pieces; true when every piece was taken.
    bool writeBuffer(uint32_t ctrlId, uint16_t deviceId, std::string& payload);
    /// Activates the downloaded image; true when the drive took the command.
    bool sendFirmwareActivate(uint32_t ctrlId, uint16_t deviceId);
    /// Restores patrol read on every recorded controller; always true.
    bool postUpdateAction();
    /// Writes back the saved patrol-read modes; false when reading the properties failed.
    bool enablePatrolRead();
    /// Starts patrol read again where it was stopped; always true.
    bool startPatrolRead();

private:
    /// One drive command (device id as reference) into a zeroed buffer.
    uint32_t driveCommand(uint8_t cmd, uint32_t ctrlId, uint16_t deviceId, void* data, uint32_t size);
    /// One logical-drive command (target id in reference byte 2) into a zeroed buffer.
    uint32_t logicalDriveCommand(uint8_t cmd, uint32_t ctrlId, uint8_t targetId, void* data, uint32_t size);
    /// One controller command without reference into a zeroed buffer (or none).
    uint32_t controllerCommand(uint8_t cmd, uint32_t ctrlId, void* data, uint32_t size);
    /// Writes the patrol-read properties, with the controller properties' first 8 bytes as reference.
    uint32_t writePatrolReadProperties(uint32_t ctrlId, const SL_CTRL_PROPERTIES_T& ctrlProperties,
                                       SL_PR_PROPERTIES_T& properties);
    /// Runs `step` for each controller of the controller list (at most 64) until
    /// one returns false. True at once when the list has nothing to report;
    /// false with the retrieval message when it cannot be read.
    bool forEachListedController(std::string& message, const std::function<bool(uint32_t)>& step);

    std::map<uint32_t, uint32_t> m_libraryTable;
    LORPStoreLibTalker m_storeLibTalker;
    std::list<std::unique_ptr<ctrlStruct>> m_stoppedList;
    std::list<std::unique_ptr<ctrlStruct>> m_changedList;
};

}  // namespace ZELTO_ATTACHED
