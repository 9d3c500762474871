/*
 * Holds a path as text in mPath and answers two kinds of request with it. The name and path edits
 * work purely on the string, splitting it at "/", while the file-system members hand its UTF-8
 * form to POSIX calls afresh each time, so no status is cached and no descriptor stays open after
 * a call. An empty path means that no file is named, and the system-facing members test for it
 * first. Emptying directories and the list of illegal characters come from TRQFileUtil, which
 * itself works on TRQFile objects.
 */
#include "TRQFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "TRQFileUtil.h"

namespace {

const char16_t kSeparator = u'/';

TRQString Text(const char* text) { return TRQString(text, TRQString::TRQ_ENCODING_UTF8); }

bool endsWithSeparator(const TRQString& path) { return !path.empty() && path.back() == kSeparator; }

bool statOf(const TRQString& path, struct stat& status) { return ::stat(path.GetUTF8String().c_str(), &status) == 0; }

bool isDirectory(const TRQString& path) {
    struct stat status;
    return statOf(path, status) && S_ISDIR(status.st_mode);
}

// "." and ".." are left out, so an empty directory counts 0. A directory that cannot be opened
// also gives 0, and the caller cannot tell the two apart.
unsigned long long countEntries(const TRQString& path) {
    DIR* dir = ::opendir(path.GetUTF8String().c_str());
    if (dir == nullptr) return 0;
    unsigned long long count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ++count;
    }
    ::closedir(dir);
    return count;
}

// Each list element is searched for as a substring of text; an empty list gives false.
bool containsAnyOf(const TRQString& text, const TRQStringList& characters) {
    for (const TRQString& c : characters)
        if (text.find(c) != TRQString::npos) return true;
    return false;
}

}  // namespace

TRQFile::TRQFile() = default;

TRQFile::TRQFile(const TRQString& path) : mPath(path) {}

TRQFile::TRQFile(const TRQFile& other) : mPath(other.mPath) {}

TRQFile& TRQFile::operator=(const TRQFile& other) {
    mPath = other.mPath;
    return *this;
}

TRQFile::~TRQFile() = default;

// The casts select the plain std::u16string comparison. Only text counts: "a" and "a/" differ
// although both can name one directory.
bool TRQFile::operator==(const TRQFile& other) const {
    return static_cast<const std::u16string&>(mPath) == static_cast<const std::u16string&>(other.mPath);
}

bool TRQFile::operator!=(const TRQFile& other) const { return !(*this == other); }

bool TRQFile::HasPath() const { return !mPath.empty(); }

TRQString TRQFile::GetPath() const { return mPath; }

int TRQFile::SetPath(const TRQString& path) {
    mPath = path;
    return 0;
}

bool TRQFile::Exists() const {
    struct stat status;
    // stat follows links, so a link whose target is gone counts as not existing.
    return !mPath.empty() && statOf(mPath, status);
}

unsigned long long TRQFile::GetSize() const {
    struct stat status;
    if (mPath.empty() || !statOf(mPath, status)) return 0;
    if (S_ISDIR(status.st_mode)) return countEntries(mPath);
    return static_cast<unsigned long long>(status.st_size);
}

bool TRQFile::IsEmpty() const { return !mPath.empty() && GetSize() == 0; }

bool TRQFile::Touch() const {
    struct stat status;
    if (mPath.empty() || !statOf(mPath, status) || S_ISDIR(status.st_mode)) return false;
    // A null times argument sets both stamps to the current time.
    return ::utimensat(AT_FDCWD, mPath.GetUTF8String().c_str(), nullptr, 0) == 0;
}

bool TRQFile::Delete() const {
    if (mPath.empty()) return false;
    if (isDirectory(mPath)) {
        // DeleteDirectory takes a non-const reference, which a const member cannot give of itself,
        // hence the copy.
        TRQFile directory(*this);
        TRQFileUtil::DeleteDirectory(directory, false);
        return false;
    }
    return std::remove(mPath.GetUTF8String().c_str()) == 0;
}

TRQString TRQFile::GetParentPath(bool withSeparator) const {
    // A trailing "/" is itself the last one here, unlike in GetName(): "a/b/" gives "a/b" without
    // the separator, not "a".
    const TRQString::size_type i = mPath.rfind(kSeparator);
    if (i == TRQString::npos) return withSeparator ? TRQString() : mPath;
    return mPath.SubString(0, withSeparator ? i + 1 : i);
}

TRQString TRQFile::GetName() const {
    TRQString trimmed = mPath;
    // Without this cut rfind would hit the trailing "/" and "a/b/" would give an empty name
    // instead of "b". The path "/" becomes empty here and so has an empty name.
    if (endsWithSeparator(trimmed)) trimmed.pop_back();
    const TRQString::size_type i = trimmed.rfind(kSeparator);
    return i == TRQString::npos ? trimmed : TRQString(trimmed.substr(i + 1));
}

TRQString TRQFile::GetBaseName() const {
    // No trailing "/" is trimmed, so "a/b.c/" has an empty base name. Only the last dot cuts:
    // "x.tar.gz" gives "x.tar", and ".profile" gives an empty string.
    const TRQString::size_type i = mPath.rfind(kSeparator);
    TRQString last = i == TRQString::npos ? mPath : TRQString(mPath.substr(i + 1));
    const TRQString::size_type dot = last.rfind(u'.');
    if (dot != TRQString::npos) last.resize(dot);
    return last;
}

TRQString TRQFile::GetExtension() const {
    const TRQString name = GetName();
    // A leading dot counts like any other, so ".profile" has the extension "profile".
    const TRQString::size_type dot = name.rfind(u'.');
    return dot == TRQString::npos ? TRQString() : TRQString(name.substr(dot + 1));
}

// The edits below work on the path without its trailing separator and put
// it back, so that 'a/b/' renamed to 'c' is 'a/c/' (not 'a/bc').
bool TRQFile::SetName(const TRQString& name) {
    const TRQString current = GetName();
    if (name.empty() || current.empty()) return false;
    const bool trailing = endsWithSeparator(mPath);
    // GetName() is the end of the path once a trailing "/" is off, so this cannot go below zero.
    // For "dir/old.txt" it is 11 - 0 - 7 = 4, which keeps "dir/".
    const TRQString::size_type keep = mPath.size() - (trailing ? 1 : 0) - current.size();
    TRQString path(mPath.substr(0, keep));
    path.append(name);
    if (trailing) path.push_back(kSeparator);
    mPath = path;
    return true;
}

bool TRQFile::AppendName(const TRQString& name) {
    if (name.empty() || mPath.empty() || !name.IsPermissableFileName()) return false;
    if (!endsWithSeparator(mPath)) mPath.push_back(kSeparator);
    mPath.append(name);
    return true;
}

bool TRQFile::RemoveName() {
    if (mPath.empty()) return false;
    if (endsWithSeparator(mPath)) {
        // The trailing "/" goes first, otherwise rfind would find it rather than the one before
        // the name.
        TRQString core(mPath.substr(0, mPath.size() - 1));
        const TRQString::size_type i = core.rfind(kSeparator);
        mPath = i == TRQString::npos ? TRQString() : TRQString(core.substr(0, i));
        return true;
    }
    const TRQString::size_type i = mPath.rfind(kSeparator);
    if (i != TRQString::npos) mPath.resize(i);
    return true;
}

bool TRQFile::SetExtension(const TRQString& extension) {
    if (extension.empty()) return false;
    const TRQString current = GetExtension();
    const bool trailing = endsWithSeparator(mPath);
    // Only the extension's own length is cut and its dot stays: "a/b.txt" keeps 7 - 0 - 3 = 4
    // units, "a/b.", and the new extension follows directly.
    TRQString path(mPath.substr(0, mPath.size() - (trailing ? 1 : 0) - current.size()));
    if (current.empty()) path.push_back(u'.');
    path.append(extension);
    if (trailing) path.push_back(kSeparator);
    mPath = path;
    return true;
}

bool TRQFile::HasValidPath() const {
    if (mPath.empty()) return false;
    const TRQStringList illegal = TRQFileUtil::GetIllegalCharacters();
    const TRQStringList reserved = TRQFileUtil::GetReservedNames();
    // Walks the components between separators, so the "/" in the illegal list cannot match here.
    // Empty components, as before a leading "/" or between two in a row, hold nothing illegal and
    // pass.
    TRQString::size_type start = 0;
    for (;;) {
        const TRQString::size_type end = mPath.find(kSeparator, start);
        const TRQString component(mPath.substr(start, end == TRQString::npos ? TRQString::npos : end - start));
        if (containsAnyOf(component, illegal)) return false;
        for (const TRQString& name : reserved)
            if (static_cast<const std::u16string&>(component) == name) return false;
        if (end == TRQString::npos) return true;
        // After a trailing "/" start equals the path's size; substr accepts that and yields one
        // last empty component.
        start = end + 1;
    }
}

bool TRQFile::IsValidName() const {
    if (mPath.empty()) return false;
    const TRQString name = GetName();
    return !name.empty() && !containsAnyOf(name, TRQFileUtil::GetIllegalCharacters());
}

TRQString TRQFile::parentDirectory() const {
    // The name plus the "/" before it. "a/b" has 3 units and a cut of 2, leaving "a"; "/b" has 2
    // and a cut of 2, so nothing would be left and its first unit selects "/".
    const TRQString::size_type cut = GetName().size() + 1;
    if (mPath.empty()) return Text(".");
    if (mPath.size() > cut) return TRQString(mPath.substr(0, mPath.size() - cut));
    return Text(mPath.front() == kSeparator ? "/" : ".");
}

bool TRQFile::ParentExists() const {
    // The path "/" has an empty name and therefore gives false.
    if (mPath.empty() || GetName().empty()) return false;
    struct stat status;
    return statOf(parentDirectory(), status);
}

bool TRQFile::MakeDirectory(bool recursive, TRQErrorCodeEnum*) {
    if (mPath.empty() || isDirectory(mPath)) return false;
    if (!recursive) return ParentExists() && ::mkdir(mPath.GetUTF8String().c_str(), 0775) == 0;
    // Tries each prefix that ends in "/" and finally the whole path, parents first: "a/b" tries
    // "a/" and then "a/b".
    for (TRQString::size_type end = 0; end < mPath.size(); ++end) {
        const bool last = end + 1 == mPath.size();
        if (mPath[end] != kSeparator && !last) continue;
        const TRQString candidate(mPath.substr(0, end + 1));
        // "C:/" style drive prefixes and directories on the way are passed over.
        if (candidate.size() >= 2 && candidate[candidate.size() - 2] == u':') continue;
        if (isDirectory(candidate)) continue;
        // Directories made by earlier rounds stay when a later one fails.
        if (::mkdir(candidate.GetUTF8String().c_str(), 0775) != 0) return false;
    }
    return true;
}

bool TRQFile::Create(bool createParents, TRQErrorCodeEnum*) {
    if (mPath.empty()) return false;
    const std::string path = mPath.GetUTF8String();
    int fd;
    if (createParents) {
        // The result is not read; if the directory is still missing, open fails below and Create
        // gives false.
        if (!ParentExists()) TRQFile(GetParentPath(false)).MakeDirectory(true);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } else {
        if (!ParentExists() || Exists()) return false;
        // O_EXCL makes the check and the creation one step: a file that appears after Exists() was
        // asked makes open fail rather than being reused.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TRQTime TRQFile::GetTime(TRQFileTimeEnum) const { return TRQTime(); }

bool TRQFile::SetTime(TRQFileTimeEnum, const TRQTime&) { return false; }

bool TRQFile::GetBool(TRQFileBoolEnum) const { return false; }

bool TRQFile::SetBool(TRQFileBoolEnum kind, bool) { return !mPath.empty() && Exists() && kind == 8; }

bool TRQFile::IsOpen() const { return false; }

bool TRQFile::CanOpen(TRQFileAccessModeEnum, TRQFileShareModeEnum) const { return false; }

bool TRQFile::ResolveAlias() { return false; }

void TRQFile::ResolvePathAliases() {}
