// Files and folders the program makes in a mounted partition (the drop box):
// made in process, never through a shell, so no name can change what runs.
// A path inside the mount is walked from the mount directory part by part
// without following links; a part ".." is refused, so nothing lands outside
// the mount. The mount directory is taken through os::files(); it is no
// link either, except the ESXi drop box's "/vmfs/volumes/SECUPD/", which
// the system makes as a link to the volume's folder.
#pragma once

#include <cstdint>
#include <string>

/// Makes folder rel below mountDir: only its last part (as mkdir does), or
/// every missing part (mkdir -p). 0, or -1 with errno (EEXIST when the last
/// part exists and parents is false).
int makeMountFolder(const std::string& mountDir, const std::string& rel, bool parents);

/// Copies the regular file source to rel below mountDir, as cp does: an
/// existing file is replaced (removed, then made anew), and a rel that names a folder (or ends with
/// "/") receives the file under source's own name. The folders on the way
/// must exist. 0, or -1 with errno.
int copyIntoMount(const std::string& source, const std::string& mountDir, const std::string& rel);

/// Makes regular file rel below mountDir anew for writing (an earlier file
/// of that name is removed first); the close-on-exec descriptor, or -1 with
/// errno.
int createInMount(const std::string& mountDir, const std::string& rel);

/// Makes file rel below mountDir anew (as createInMount) holding bytes;
/// false when it could not be made or did not take every byte.
bool writeInMount(const std::string& mountDir, const std::string& rel, const std::string& bytes);

/// Removes file rel below mountDir; 0, or -1 with errno.
int unlinkInMount(const std::string& mountDir, const std::string& rel);

/// mountDir + rel as the host sees it (through os::files()), or the empty
/// text when rel holds a part "..".
std::string hostPathInMount(const std::string& mountDir, const std::string& rel);

/// What copyBytes moved.
struct CopiedBytes {
    uint64_t read = 0;
    uint64_t written = 0;
    bool readFailed = false;
    bool writeFailed = false;
};

/// Moves at most limit bytes from in (at its offset) to out in pieces, so no
/// buffer ever holds more than one piece; it stops at the end of in or at
/// the first failure.
CopiedBytes copyBytes(int in, int out, uint64_t limit);
