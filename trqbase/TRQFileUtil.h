// Static file utilities of the TRQ base types. DeleteDirectory,
// GetFileNamesInDirectory and GetFile return false on success and true on
// failure; every other member returns true on success.
#pragma once

#include "TRQFile.h"
#include "TRQString.h"

class TRQFileUtil {
public:
    /// "/"
    static TRQString GetSeparator();
    /// No name is reserved: an empty list.
    static TRQStringList GetReservedNames();
    /// The eight characters no path component may hold: \ / ? * < " > |
    static TRQStringList GetIllegalCharacters();
    /// The running executable (the target of "/proc/self/exe"), or its
    /// directory without withName; empty when it cannot be read.
    static TRQString GetCurrentExecutablePath(bool withName);
    /// One trailing backslash dropped, the path names a directory.
    static bool IsDirectory(const TRQString& path);
    /// removeItself: removes the (empty) directory. Otherwise removes its
    /// files and empty subdirectories and keeps it. True when the path is no
    /// directory or the removal of the directory itself failed.
    static bool DeleteDirectory(TRQFile& directory, bool removeItself);
    /// A new directory prefix + six system-chosen characters in parent;
    /// an empty TRQFile when parent is no directory or creation failed.
    static TRQFile CreateUniqueDirectory(const TRQString& parent, const TRQString& prefix);
    /// Renames an existing non-directory within its directory; file keeps
    /// its old path.
    static bool RenameFile(TRQFile& file, const TRQString& newName);
    /// Copies every byte of source over target (created 0644 when missing);
    /// false when the copy falls short, keepExisting meets an existing
    /// target, or both name the same file.
    static bool MakeCopyOfFile(const TRQFile& source, const TRQFile& target, bool keepExisting);
    /// MakeCopyOfFile, then the source deleted; the deletion's result.
    static bool MoveFile(const TRQFile& source, const TRQFile& target, bool keepExisting);
    /// "/tmp"
    static TRQFile GetSystemTempDirectory();
    /// CreateUniqueDirectory in "/tmp" without prefix.
    static TRQFile CreateUniqueTemporaryDirectory();
    /// A new empty file prefix + six system-chosen characters + "." +
    /// extension in directory; an empty TRQFile on failure.
    static TRQFile CreateUniqueFile(const TRQString& directory, const TRQString& prefix, const TRQString& extension);
    /// CreateUniqueFile in "/tmp".
    static TRQFile CreateUniqueTemporaryFile(const TRQString& prefix, const TRQString& extension);
    /// Appends the non-directory entries matching prefix*infix (on the base
    /// name) or prefix*infix.extension (on the name), every entry when all
    /// three are empty; names or directory + "/" + name. True when the
    /// directory cannot be read.
    static bool GetFileNamesInDirectory(const TRQString& directory, const TRQString& prefix, const TRQString& infix,
                                        const TRQString& extension, TRQStringList& names, bool fullPaths);
    /// Fetches address with wget into target (a directory, or a file whose
    /// parent exists); true when the download failed.
    static bool GetFile(const TRQString& address, const TRQFile& target);
    /// Copies the entries of one existing directory into another: with
    /// recursive every entry not starting with a dot and all below it,
    /// otherwise files and empty subdirectories one level deep. False when
    /// a copy failed.
    static bool CopyDirectory(const TRQFile& source, const TRQFile& target, bool recursive, bool keepExisting);
};
