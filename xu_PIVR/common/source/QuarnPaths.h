// Fixed host paths, file names and commands of the flash-store layer, built
// once at start-up.
#pragma once

#include <string>

/// Parent of every partition mount directory.
extern const std::string RHatPartDir;
/// Prefix of the link made to a partition's disk.
extern const std::string StatSecQrnDev;
/// The drop box's name, also its volume label.
extern const std::string dynDriveName;
/// The package description's file name, in the package and in the flash store.
extern const char* const PackageFileName;

/// Release files read by the operating-system detection.
extern const std::string ESXRel;
extern const std::string RedHatRel;
extern const std::string SuseRel;
extern const std::string RVQRel;
extern const std::string WXPRel;
extern const std::string NewWXPRel;
/// The system name uname reports on ESXi.
extern const std::string ESXiKernel;

/// The udev rule directories.
extern const std::string RHatUdevLibDir;
extern const std::string AltUdevLibDir1;
extern const std::string AltUdevLibDir2;

extern const char* const ESXi_RESCAN_COMMAND;
extern const char* const ESXi_AUTOMOUNT_COMMAND;
extern const char* const ESXi_IS_SECUPD_ATTACHED_COMMAND;
/// A prefix: the name to look for follows.
extern const char* const ESXi_LIST_MOUNTED_DEVICES;
extern const char* const ESXi_DEVICE_PATH;

/// Whether a system path (taken through os::files()) exists.
bool systemPathExists(const std::string& absolutePath);
