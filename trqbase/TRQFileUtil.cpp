/*
 * Offers file operations that keep no state between calls and work straight on the system with
 * UTF-8 paths. Copying centres on MakeCopyOfFile: MoveFile adds a deletion to it, and copyTree and
 * CopyDirectory call it for the regular files they meet. The makers of unique files and
 * directories check the parent, then let the system pick a free name and create the entry in one
 * step. Nothing is rolled back on failure, so a copy that breaks off leaves what it has already
 * written.
 */
#include "TRQFileUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "OsServices.h"

namespace {

const char* const kTempDirectory = "/tmp";
const char* const kExecutableLink = "/proc/self/exe";
const char* const kDownloadTool = "wget";

TRQString Text(const char* text) { return TRQString(text, TRQString::TRQ_ENCODING_UTF8); }

TRQString Text(const std::string& text) { return Text(text.c_str()); }

bool isDirectoryPath(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

/// The names of a directory's entries other than "." and "..", in the
/// order the system lists them; false when it cannot be read.
bool listEntries(const std::string& directory, std::vector<dirent>& entries) {
    // The listing is complete and the directory closed before a caller acts on it, so deleting or
    // creating entries cannot disturb the iteration, and the recursion in copyTree holds no
    // directory open. Names are appended; entries is not cleared.
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The record is copied because readdir may reuse its storage on the next call.
        if (name != "." && name != "..") entries.push_back(*entry);
    }
    ::closedir(dir);
    return true;
}

// write may take fewer bytes than offered, so the rest is offered again: of 100 bytes with 60
// written, data moves on by 60 and 40 remain. An interrupted call is simply repeated.
bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure; repeating it could loop forever.
        if (written <= 0) return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool copyBytes(int from, int to) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        // Zero bytes read means end of file, the only successful way out.
        if (got == 0) return true;
        if (!writeAll(to, buffer, static_cast<size_t>(got))) return false;
    }
}

/// Copies one entry with everything below it: directories are made (0775)
/// or reused, files copied, links copied as links.
bool copyTree(const std::string& from, const std::string& to) {
    struct stat status;
    // lstat looks at the link itself. With stat, a link to a directory would be entered, and one
    // pointing upwards would make the recursion run on.
    if (::lstat(from.c_str(), &status) != 0) return false;
    if (S_ISDIR(status.st_mode)) {
        // A failed mkdir is accepted when the target already is a directory, which merges the two
        // trees.
        if (::mkdir(to.c_str(), 0775) != 0 && !isDirectoryPath(to)) return false;
        std::vector<dirent> entries;
        if (!listEntries(from, entries)) return false;
        // A failed entry does not stop its siblings; it only turns the result false.
        bool allCopied = true;
        for (const dirent& entry : entries)
            if (!copyTree(from + "/" + entry.d_name, to + "/" + entry.d_name)) allCopied = false;
        return allCopied;
    }
    if (S_ISLNK(status.st_mode)) {
        struct stat existing;
        // copy_symlink does not replace anything, so an existing file or link is removed first. An
        // existing directory is left alone and makes the copy fail.
        if (::lstat(to.c_str(), &existing) == 0 && (S_ISDIR(existing.st_mode) || ::unlink(to.c_str()) != 0))
            return false;
        std::error_code error;
        // With an error_code the call reports failure through it instead of throwing.
        std::filesystem::copy_symlink(from, to, error);
        return !error;
    }
    if (S_ISREG(status.st_mode))
        return TRQFileUtil::MakeCopyOfFile(TRQFile(Text(from)), TRQFile(Text(to)), false);
    // Pipes, sockets and devices are passed over and do not count as a failure.
    return true;
}

}  // namespace

TRQString TRQFileUtil::GetSeparator() { return Text("/"); }

TRQStringList TRQFileUtil::GetReservedNames() { return TRQStringList(); }

TRQStringList TRQFileUtil::GetIllegalCharacters() {
    TRQStringList characters;
    for (const char* c : {"\\", "/", "?", "*", "<", "\"", ">", "|"}) characters.push_back(Text(c));
    return characters;
}

TRQString TRQFileUtil::GetCurrentExecutablePath(bool withName) {
    const std::string link = os::files().resolve(kExecutableLink);
    std::vector<char> buffer(PATH_MAX + 1, '\0');
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), PATH_MAX);
    // A target that fills the whole buffer may have been cut.
    if (length <= 0 || length >= PATH_MAX) return TRQString();
    std::string path(buffer.data(), static_cast<size_t>(length));
    if (!withName) path = path.substr(0, path.rfind('/'));
    return Text(path);
}

bool TRQFileUtil::IsDirectory(const TRQString& path) {
    TRQString tested = path;
    if (!tested.empty() && tested.back() == u'\\') tested.pop_back();
    return isDirectoryPath(tested.GetUTF8String());
}

bool TRQFileUtil::DeleteDirectory(TRQFile& directory, bool removeItself) {
    if (!directory.HasPath() || !IsDirectory(directory.GetPath())) return true;
    const std::string path = directory.GetPath().GetUTF8String();
    // rmdir takes only an empty directory, so a filled one needs a call without removeItself
    // first. The comparison turns its success into false, this member's sign for success.
    if (removeItself) return ::rmdir(path.c_str()) != 0;
    std::vector<dirent> entries;
    if (!listEntries(path, entries)) return false;
    // std::remove fails on a subdirectory that still has entries, so that one stays. Single
    // failures are not reported.
    for (const dirent& entry : entries) std::remove((path + "/" + entry.d_name).c_str());
    return false;
}

TRQFile TRQFileUtil::CreateUniqueDirectory(const TRQString& parent, const TRQString& prefix) {
    if (parent.empty() || !IsDirectory(parent)) return TRQFile();
    std::string pattern = parent.GetUTF8String() + "/" + prefix.GetUTF8String() + "XXXXXX";
    // mkdtemp writes the chosen name over the six X's in place, so pattern holds the real path
    // afterwards. It needs a writable buffer, hence &pattern[0].
    if (::mkdtemp(&pattern[0]) == nullptr) return TRQFile();
    return TRQFile(Text(pattern));
}

bool TRQFileUtil::RenameFile(TRQFile& file, const TRQString& newName) {
    if (!file.HasPath() || newName.empty() || IsDirectory(file.GetPath()) || !file.Exists() ||
        !TRQFile(newName).IsValidName())
        return false;
    // The new name is put beside the old one: "a/b.txt" renamed to "c.txt" gives "a/c.txt", and a
    // bare "b.txt" gives "./c.txt". rename replaces an existing file of that name.
    const std::string target = file.parentDirectory().GetUTF8String() + "/" + newName.GetUTF8String();
    return std::rename(file.GetPath().GetUTF8String().c_str(), target.c_str()) == 0;
}

bool TRQFileUtil::MakeCopyOfFile(const TRQFile& source, const TRQFile& target, bool keepExisting) {
    if (!source.HasPath() || !target.HasPath() || IsDirectory(source.GetPath()) || IsDirectory(target.GetPath()) ||
        !source.Exists() || (keepExisting && target.Exists()))
        return false;
    const std::string from = source.GetPath().GetUTF8String();
    const std::string to = target.GetPath().GetUTF8String();
    // Opening the target would empty the source when both name one file.
    struct stat sourceStatus, targetStatus;
    // Device and inode identify the file itself, so hard links and symbolic links are caught where
    // comparing paths would miss them. A missing target fails its stat and passes on to the copy.
    if (::stat(from.c_str(), &sourceStatus) == 0 && ::stat(to.c_str(), &targetStatus) == 0 &&
        sourceStatus.st_dev == targetStatus.st_dev && sourceStatus.st_ino == targetStatus.st_ino)
        return false;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    // An existing target is emptied here, so a copy that fails later leaves it incomplete.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool copied = copyBytes(in, out);
    ::close(in);
    // Some file systems report a failed write only on close, so its result decides too.
    if (::close(out) != 0) copied = false;
    return copied;
}

bool TRQFileUtil::MoveFile(const TRQFile& source, const TRQFile& target, bool keepExisting) {
    // Copying and deleting also works across file systems, where rename would fail. The source is
    // touched only after a complete copy; if its deletion fails, both files remain and the result
    // is false.
    if (!MakeCopyOfFile(source, target, keepExisting)) return false;
    return source.Delete();
}

TRQFile TRQFileUtil::GetSystemTempDirectory() { return TRQFile(Text(kTempDirectory)); }

TRQFile TRQFileUtil::CreateUniqueTemporaryDirectory() { return CreateUniqueDirectory(Text(kTempDirectory), TRQString()); }

TRQFile TRQFileUtil::CreateUniqueFile(const TRQString& directory, const TRQString& prefix,
                                      const TRQString& extension) {
    if (directory.empty() || !IsDirectory(directory)) return TRQFile();
    const std::string suffix = "." + extension.GetUTF8String();
    // The name must stay one component of directory.
    if (!TRQFile(prefix + "XXXXXX" + Text(suffix)).IsValidName()) return TRQFile();
    // Made in place under a name the system chose, so no file is replaced.
    std::string pattern = directory.GetUTF8String() + "/" + prefix.GetUTF8String() + "XXXXXX" + suffix;
    // mkstemps needs the suffix length to find the X's before it: the extension "log" makes the
    // suffix ".log" and the length 4.
    const int fd = ::mkstemps(&pattern[0], static_cast<int>(suffix.size()));
    if (fd < 0) return TRQFile();
    ::close(fd);
    return TRQFile(Text(pattern));
}

TRQFile TRQFileUtil::CreateUniqueTemporaryFile(const TRQString& prefix, const TRQString& extension) {
    return CreateUniqueFile(Text(kTempDirectory), prefix, extension);
}

bool TRQFileUtil::GetFileNamesInDirectory(const TRQString& directory, const TRQString& prefix,
                                          const TRQString& infix, const TRQString& extension,
                                          TRQStringList& names, bool fullPaths) {
    std::vector<dirent> entries;
    if (directory.empty() || !listEntries(directory.GetUTF8String(), entries)) return true;
    const bool takeAll = prefix.empty() && infix.empty() && extension.empty();
    // The infix stands at the end of the tested part. Prefix "log", infix "1" and extension "txt"
    // give "log*1.txt", which takes "log_1.txt" but not "log_12.txt". Wildcard characters in the
    // arguments act as wildcards.
    std::string pattern = prefix.GetUTF8String() + "*" + infix.GetUTF8String();
    if (!extension.empty()) pattern += "." + extension.GetUTF8String();
    for (const dirent& entry : entries) {
        // d_type describes the entry itself, so a link to a directory is still listed.
        if (entry.d_type == DT_DIR) continue;
        const TRQString name = Text(entry.d_name);
        if (!takeAll) {
            // Without an extension any one is accepted, by testing "log1.txt" as "log1".
            const std::string tested = extension.empty() ? TRQFile(name).GetBaseName().GetUTF8String() : entry.d_name;
            // With FNM_PERIOD the "*" does not match a leading dot, so hidden files need a prefix
            // that starts with one. When all three filters are empty this test is skipped and they
            // are listed.
            if (::fnmatch(pattern.c_str(), tested.c_str(), FNM_PERIOD) != 0) continue;
        }
        names.push_back(fullPaths ? TRQString(directory + "/" + name) : name);
    }
    return false;
}

bool TRQFileUtil::GetFile(const TRQString& address, const TRQFile& target) {
    TRQString directory, name;
    if (IsDirectory(target.GetPath())) {
        directory = target.GetPath();
        const TRQString::size_type slash = address.rfind(u'/');
        name = slash == TRQString::npos ? address : TRQString(address.substr(slash + 1));
    } else {
        if (!target.ParentExists()) return true;
        directory = target.parentDirectory();
        name = target.GetName();
    }
    const TRQFile file(directory + "/" + name);
    // An earlier file goes before the download starts, so a failed download does not bring it
    // back.
    if (file.Exists() && !file.Delete()) return true;
    // wget writes -O relative to the working directory, so the document is
    // named with its directory; every value stays one word for the shell.
    const std::string command = std::string(kDownloadTool) + " -P " + os::shellQuote(directory.GetUTF8String()) +
                                " -O " + os::shellQuote(file.GetPath().GetUTF8String()) + " -- " +
                                os::shellQuote(address.GetUTF8String());
    return os::shell().system(command) != 0;
}

bool TRQFileUtil::CopyDirectory(const TRQFile& source, const TRQFile& target, bool recursive, bool keepExisting) {
    // Both directories must exist already. Files of the same name are overwritten, which is why
    // keepExisting is refused outright.
    if (!source.HasPath() || !target.HasPath() || !IsDirectory(source.GetPath()) || !IsDirectory(target.GetPath()) ||
        keepExisting || source == target)
        return false;
    const std::string from = source.GetPath().GetUTF8String();
    const std::string to = target.GetPath().GetUTF8String();
    if (recursive) {
        // A target inside the source would receive copies of itself without end.
        std::error_code error;
        // canonical resolves links, and the added "/" makes the prefix test respect whole
        // components: "/a/b/c/" starts with "/a/b/" and is refused, while "/a/bc/" does not and is
        // allowed.
        const std::string realFrom = std::filesystem::canonical(from, error).string() + "/";
        const std::string realTo = std::filesystem::canonical(to, error).string() + "/";
        if (error || realTo.compare(0, realFrom.size(), realFrom) == 0) return false;
    }
    std::vector<dirent> entries;
    if (!listEntries(from, entries)) return false;
    bool allCopied = true;
    for (const dirent& entry : entries) {
        const std::string name = entry.d_name;
        const std::string inSource = from + "/" + name, inTarget = to + "/" + name;
        if (recursive) {
            // Names with a leading dot are skipped at this top level only; copyTree takes them
            // further down.
            if (name[0] != '.' && !copyTree(inSource, inTarget)) allCopied = false;
            continue;
        }
        struct stat status;
        // stat follows links here, unlike copyTree: a link to a file is copied as that file's
        // contents, and a dangling link makes the result false.
        if (::stat(inSource.c_str(), &status) != 0) {
            allCopied = false;
        } else if (S_ISDIR(status.st_mode)) {
            // Only the directory itself is made; its contents are not copied in this mode.
            if (::mkdir(inTarget.c_str(), 0775) != 0 && !isDirectoryPath(inTarget)) allCopied = false;
        } else if (S_ISREG(status.st_mode)) {
            if (!MakeCopyOfFile(TRQFile(Text(inSource)), TRQFile(Text(inTarget)), false)) allCopied = false;
        }
    }
    return allCopied;
}
