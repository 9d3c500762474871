// The file path object of the TRQ base types: a path with queries and
// operations on the file-system object it names. Paths go to the system in
// their UTF-8 form; relative paths are taken against the working directory.
#pragma once

#include "TRQString.h"
#include "TRQTime.h"

/// Which time of a file.
enum TRQFileTimeEnum {
    TRQ_FILE_TIME_CREATED = 0,
    TRQ_FILE_TIME_MODIFIED = 1,
    TRQ_FILE_TIME_ACCESSED = 2,
};

/// Which flag of a file.
enum TRQFileBoolEnum {
    TRQ_FILE_BOOL_READ_ONLY = 0,
    TRQ_FILE_BOOL_HIDDEN = 1,
    TRQ_FILE_BOOL_SYSTEM = 2,
    TRQ_FILE_BOOL_ARCHIVE = 3,
    TRQ_FILE_BOOL_TEMPORARY = 4,
    TRQ_FILE_BOOL_COMPRESSED = 5,
    TRQ_FILE_BOOL_ENCRYPTED = 6,
    TRQ_FILE_BOOL_EXECUTABLE = 7,
    TRQ_FILE_BOOL_NORMAL = 8,
};

/// How a file would be opened.
enum TRQFileAccessModeEnum {
    TRQ_FILE_ACCESS_READ = 0,
    TRQ_FILE_ACCESS_WRITE = 1,
    TRQ_FILE_ACCESS_READ_WRITE = 2,
};

/// What others may do with a file while it is open.
enum TRQFileShareModeEnum {
    TRQ_FILE_SHARE_NONE = 0,
    TRQ_FILE_SHARE_READ = 1,
    TRQ_FILE_SHARE_WRITE = 2,
    TRQ_FILE_SHARE_DELETE = 3,
};

/// Error-code out-parameter of the creation members (never written).
enum TRQErrorCodeEnum {
    TRQ_ERROR_NONE = 0,
    TRQ_ERROR_FAILED = 1,
};

class TRQFile {
public:
    TRQFile();
    TRQFile(const TRQString& path);
    TRQFile(const TRQFile& other);
    TRQFile& operator=(const TRQFile& other);
    virtual ~TRQFile();

    /// Same path, unit by unit.
    bool operator==(const TRQFile& other) const;
    bool operator!=(const TRQFile& other) const;

    bool HasPath() const;
    TRQString GetPath() const;
    /// Replaces the path; 0.
    int SetPath(const TRQString& path);

    /// The status query of the path succeeds (links followed); false for an
    /// empty path.
    bool Exists() const;
    /// Bytes of a file, entries of a directory; 0 when unknown.
    unsigned long long GetSize() const;
    /// GetSize() is 0 (a missing file counts as empty); false for an empty path.
    bool IsEmpty() const;
    /// Sets the access and modification times of an existing non-directory
    /// to now; creates nothing.
    bool Touch() const;
    /// Removes a file; a directory only loses its entries (one level) and
    /// the result is false.
    bool Delete() const;

    /// The path up to its last "/" (with or without the "/"); a path
    /// without "/" gives itself without withSeparator, empty with it.
    TRQString GetParentPath(bool withSeparator) const;
    /// The last component, one trailing "/" ignored.
    TRQString GetName() const;
    /// The part after the last "/" cut before its last dot.
    TRQString GetBaseName() const;
    /// The part of GetName() after its last dot.
    TRQString GetExtension() const;

    /// Replaces the last component (a trailing "/" stays); false for an
    /// empty name or an empty current name.
    bool SetName(const TRQString& name);
    /// Appends "/" (unless present) and name; false for an empty path or a
    /// name that is no permissable file name.
    bool AppendName(const TRQString& name);
    /// Drops the last component and its separators ('a/b' and 'a/b/' give
    /// 'a', '/b' gives ''); true for any non-empty path.
    bool RemoveName();
    /// Replaces the extension or adds "." and it; false for an empty one.
    bool SetExtension(const TRQString& extension);

    /// No component holds an illegal character or is a reserved name.
    bool HasValidPath() const;
    /// The name is not empty and holds no illegal character.
    bool IsValidName() const;
    /// The directory holding the name exists ("." for a bare name, "/" for
    /// a name right under the root).
    bool ParentExists() const;

    /// Creates the directory (0775), with its missing parents when
    /// recursive; false for an empty path or an existing directory.
    bool MakeDirectory(bool recursive, TRQErrorCodeEnum* error = nullptr);
    /// Creates an empty file. With createParents, missing parents are made
    /// and an existing file is emptied; without, an existing file or a
    /// missing parent gives false.
    bool Create(bool createParents, TRQErrorCodeEnum* error = nullptr);

    /// Always an invalid time.
    TRQTime GetTime(TRQFileTimeEnum kind) const;
    /// Changes nothing; false.
    bool SetTime(TRQFileTimeEnum kind, const TRQTime& time);
    /// False.
    bool GetBool(TRQFileBoolEnum kind) const;
    /// Changes nothing; true only for an existing path and kind 8.
    bool SetBool(TRQFileBoolEnum kind, bool value);
    bool IsOpen() const;
    bool CanOpen(TRQFileAccessModeEnum access, TRQFileShareModeEnum share) const;
    bool ResolveAlias();
    void ResolvePathAliases();

private:
    friend class TRQFileUtil;
    /// The directory holding the name: the path without "/" and name, "."
    /// for a bare name, "/" for a name right under the root.
    TRQString parentDirectory() const;

    TRQString mPath;
};
