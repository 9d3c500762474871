// The steps the partition mounts share: the sg module test of the disk
// search, the mount directory "/tmp/" + name with the link
// "/dev/secqrnupd-" + name to the partition's disk, and the mount command
// tried once a second.
#pragma once

#include <string>

#include "Logger.h"

/// The sg module test's printed exit status ("lsmod | grep -w sg"); 0 when
/// the module is loaded, and also when the test printed nothing.
long sgModuleTest();

/// Whether dir can be a mount point: absent, or a real directory (no link)
/// owned by root. A directory planted under /tmp by another user is never
/// mounted over, so nothing written to the partition lands elsewhere.
bool usableMountPoint(const std::string& dir);

/// Whether the mount directory dir may be unmounted and removed: the same
/// check as before mounting (usableMountPoint). A link or an entry of
/// another user there is left alone, which is logged under site: an
/// unmount through it would reach whatever it points at.
bool ownMountDir(const CLogSite& site, const std::string& dir);

/// Whether the partition link path may be made with "ln -sf": absent, or a
/// link that does not lead to a directory (into which ln would put the new
/// link instead of replacing it).
bool replaceableLink(const std::string& path);

/// Makes the mount directory of name and links device to it, logging under
/// the caller's site; false after "mkdir failed" (nothing made) or
/// "Link creation failed" (the directory removed again; also when anything
/// but a link stands at the link's name).
bool makeMountPoint(const CLogSite& site, const std::string& name, const std::string& device);

/// Runs command up to 60 times, sleeping a second before each; true with
/// mountedLine logged once it succeeds. After 60 failures the directory and
/// link of name are removed and false is returned.
bool mountWithRetries(const CLogSite& site, const std::string& name, const std::string& command,
                      const char* mountedLine);
