// Functions the two runs and the two drive back ends share: naming a found
// drive, filtering records against the package, error records and writing
// the result document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "IDeviceXMLWriter.h"

/// Per-drive result texts both drive back ends report, and their component type.
constexpr const char* kFirmwareUpdateSuccessful = "Firmware update is successful.";
constexpr const char* kFailedToUpdateFirmware = "ERROR: Failed to Update Firmware";
constexpr const char* kFailedToActivateFirmware = "ERROR: Failed to activate Firmware";
constexpr const char* kFirmwareComponentType = "FRMW";

/// An Identify Controller text (model number, serial number, firmware
/// revision) of a drive reached directly, as the documents may carry it: the
/// field's full width up to its first NUL, white space trimmed, and every byte
/// outside printable ASCII (which the field is by definition) made '?', so a
/// broken drive cannot spoil a result document.
std::string identifyText(const uint8_t* field, size_t width);

/// The same text of a RAID-attached drive: the field's full width, white
/// space trimmed, then every NUL dropped wherever it stands (blanks inside
/// stay), and made safe as identifyText makes it.
std::string raidIdentifyText(const uint8_t* field, size_t width);

/// Gives a found drive its device name, component type, PCI device type and
/// display name (the package's marketing name for its ids, else the device name).
void setBasicDeviceInfo(CDeviceInfo* device, std::string deviceName, std::string componentType);

/// The supported-device entries of "package.xml" in the working directory.
std::vector<SPCIInfo> GetSupportedPCIDevicesFrmPkgXML();

/// Keeps only the records whose four PCI ids the package lists (first match
/// wins) and destroys the others; true when at least one record matched.
bool FilterSupportedDeviceInfo(std::vector<CDeviceInfo*>& devices);

/// Lets the writer write the document of the records; ends the process with
/// exit code 1 when the writer throws. Returns the writer's result, false for
/// an empty holder.
bool generateXML(std::unique_ptr<IDeviceXMLWriter>& writer, std::vector<CDeviceInfo*>& devices,
                 std::string& outputFileName);

/// Appends an error record (status 2) carrying only the message.
void setErrorDeviceInfo(std::vector<CDeviceInfo*>& devices, const char* message);
