// The steps the partition mounts share: the sg module test of the disk
// search, the mount directory "/tmp/" + name with the link
// "/dev/secqrnupd-" + name to the partition's disk, the mount command tried
// once a second, and the checks that keep every mount, unmount and removal
// on the directory the program made, never on what another user put there.
#pragma once

#include <string>
#include <vector>

#include "Logger.h"

/// The sg module test's printed exit status ("lsmod | grep -w sg"); 0 when
/// the module is loaded, and also when the test printed nothing.
long sgModuleTest();

/// Whether /tmp keeps other users from renaming or replacing root's entries
/// in it: root's own directory, sticky or writable by root alone. Otherwise
/// nothing is mounted, unmounted or removed under it: any check of a name
/// there could be undone before the command using it.
bool tmpShutToOthers();

/// Whether the mount directory dir may be unmounted and removed: /tmp is
/// shut to others (nothing under another /tmp was mounted by the program)
/// and dir is root's own real directory. An absent name is nothing to
/// undo; a link or an entry of another user there is left alone, which is
/// logged under site: an unmount through it would reach whatever it points
/// at.
bool ownMountDir(const CLogSite& site, const std::string& dir);

/// The sources (the devices as mounted) of the mounts /proc/self/mountinfo
/// shows on dir, the lowest first; false when the table cannot be read.
bool mountSourcesOn(const std::string& dir, std::vector<std::string>& sources);

/// Whether the topmost mount on dir is partition name's own: its device
/// carries the partition's name as its FAT label. A mount of anything else
/// there is left mounted, and an unreadable mount table leaves everything
/// mounted; both are logged under site. False too when nothing is mounted.
bool partitionMountedOn(const CLogSite& site, const std::string& dir, const std::string& name);

/// Runs the removal command of the mount directory dir unless something is
/// still mounted on it (or that cannot be told): then the directory stays,
/// which is logged under site, and false is returned.
bool removeMountDir(const CLogSite& site, const std::string& dir, const std::string& command);

/// Whether the partition link path may be made with "ln -sf": absent, or a
/// link that does not lead to a directory (into which ln would put the new
/// link instead of replacing it).
bool replaceableLink(const std::string& path);

/// Makes the mount directory of name and links device to it, logging under
/// the caller's site; false after "mkdir failed" (nothing usable made: also
/// when no root's own directory stands there afterwards) or "Link creation
/// failed" (the directory removed again; also when anything but a link
/// stands at the link's name). Under a /tmp open to others nothing is made:
/// one line tells why.
bool makeMountPoint(const CLogSite& site, const std::string& name, const std::string& device);

/// Runs command up to 60 times, sleeping a second before each; true with
/// mountedLine logged once it succeeds. After 60 failures the directory and
/// link of name are removed and false is returned.
bool mountWithRetries(const CLogSite& site, const std::string& name, const std::string& command,
                      const char* mountedLine);
