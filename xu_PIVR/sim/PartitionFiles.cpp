/*
 * Hashes and copies host files in pieces of 64 KiB, and serves a partition store in which each
 * partition name stands for a host directory. Both public digest functions hand a reader to the
 * one loop in digestFrom. The DirectoryPartitions methods turn partition and path into a host path
 * through hostPath, where an empty result means the partition has no directory, so setDirectory
 * has to come before other use of that partition. The map it fills is the only state kept between
 * calls.
 */
#include "PartitionFiles.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace usbdisksim {

namespace {

// The names are matched exactly, so "sha1" gives null, which digestFrom turns into no digest. The
// EVP_MD belongs to OpenSSL and is not freed here.
const EVP_MD* digestOf(const std::string& algorithm) {
    if (algorithm == "MD5") return EVP_md5();
    if (algorithm == "SHA1") return EVP_sha1();
    if (algorithm == "SHA256") return EVP_sha256();
    return nullptr;
}

/// Feeds read(buffer, size) -> count (0 at the end, -1 on error) into the
/// digest; the hexadecimal text, or none.
template <class Reader>
std::optional<std::string> digestFrom(const std::string& algorithm, Reader reader) {
    // The store digests on the testbed's ioctl worker, a thread that can
    // outlive the runner's exit: OpenSSL's state of that thread is given back
    // after each digest, so none is left orphaned (a leak) when it ends.
    struct ThreadStateRelease {
        // Declared first, so it is destroyed last: the context is freed before the thread's state
        // goes, on the early returns too.
        ~ThreadStateRelease() { OPENSSL_thread_stop(); }
    } release;
    const EVP_MD* md = digestOf(algorithm);
    if (md == nullptr) return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const long got = reader(buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    std::string text;
    // Two digits and the closing NUL. The width keeps a leading zero, so byte 10 becomes "0a" and
    // a 16-byte MD5 gives 32 characters.
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        text += two;
    }
    return text;
}

std::string reason(const std::string& what, const std::error_code& error) { return what + ": " + error.message(); }

}  // namespace

std::optional<std::string> hostFileDigest(const std::string& path, const std::string& algorithm) {
    std::ifstream in(path, std::ios::binary);
    // An ifstream can open a directory on Linux, so a folder has to be turned away explicitly.
    if (!in || fs::is_directory(path)) return std::nullopt;
    return digestFrom(algorithm, [&in](char* buffer, size_t size) -> long {
        in.read(buffer, static_cast<std::streamsize>(size));
        // A short last read sets eof and fail but not bad, and gcount still holds its bytes. A
        // file of 100000 bytes gives 65536, then 34464, then 0, because a read on the ended stream
        // gets nothing.
        if (in.bad()) return -1;
        return static_cast<long>(in.gcount());
    });
}

std::optional<std::string> bytesDigest(const std::string& bytes, const std::string& algorithm) {
    size_t at = 0;
    return digestFrom(algorithm, [&](char* buffer, size_t size) -> long {
        // at moves on by what each call handed over, so n is 0 once all is read; empty bytes give
        // the digest of empty input.
        const size_t n = std::min(size, bytes.size() - at);
        std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n), buffer);
        at += n;
        return static_cast<long>(n);
    });
}

bool copyHostFile(const std::string& from, const std::string& to, bool append) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!in.is_open() || !out.is_open()) return false;
    std::vector<char> buffer(1 << 16);
    // A piece is written before the streams are tested again, so the short last one is not lost.
    // An empty source leaves a replaced destination empty.
    while (in && out) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        out.write(buffer.data(), in.gcount());
    }
    // Reaching the end leaves in failed but not bad, so only bad counts as a read error. The flush
    // brings out write errors still hidden in the buffer, and fails too when an earlier write did.
    return !in.bad() && static_cast<bool>(out.flush());
}

void DirectoryPartitions::setDirectory(const std::string& partition, const std::string& dir) {
    m_dirs[partition] = dir;
}

std::string DirectoryPartitions::hostPath(const std::string& partition, const std::string& path) const {
    auto found = m_dirs.find(partition);
    if (found == m_dirs.end()) return std::string();
    // An empty path gives the directory itself, which list uses as its root; with "/tmp/p" set,
    // path "a/x" gives "/tmp/p/a/x".
    return path.empty() ? found->second : found->second + "/" + path;
}

std::optional<std::string> DirectoryPartitions::read(const std::string& partition, const std::string& path) {
    const std::string host = hostPath(partition, path);
    if (host.empty() || !fs::is_regular_file(host)) return std::nullopt;
    std::ifstream in(host, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

bool DirectoryPartitions::write(const std::string& partition, const std::string& path, const std::string& content,
                                std::string& error) {
    const std::string host = hostPath(partition, path);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (host.empty() || !out || !out.write(content.data(), static_cast<std::streamsize>(content.size()))) {
        error = "cannot write " + partition + "/" + path;
        return false;
    }
    return true;
}

std::optional<std::string> DirectoryPartitions::digest(const std::string& partition, const std::string& path,
                                                       const std::string& algorithm) {
    const std::string host = hostPath(partition, path);
    if (host.empty()) return std::nullopt;
    return hostFileDigest(host, algorithm);
}

bool DirectoryPartitions::copy(const std::string& fromPartition, const std::string& fromPath,
                               const std::string& toPartition, const std::string& toPath, bool append,
                               std::string& error) {
    const std::string from = hostPath(fromPartition, fromPath), to = hostPath(toPartition, toPath);
    // Checked before copyHostFile, which empties the destination on opening it unless it appends:
    // a missing source leaves the destination as it was.
    if (from.empty() || !fs::is_regular_file(from)) {
        error = "no file " + fromPartition + "/" + fromPath;
        return false;
    }
    if (to.empty() || !fs::is_directory(fs::path(to).parent_path()) || fs::is_directory(to)) {
        error = "no place for " + toPartition + "/" + toPath;
        return false;
    }
    if (!copyHostFile(from, to, append)) {
        error = "cannot copy " + fromPartition + "/" + fromPath + " to " + toPartition + "/" + toPath;
        return false;
    }
    return true;
}

bool DirectoryPartitions::makeDirs(const std::string& partition, const std::string& path, std::string& error) {
    const std::string host = hostPath(partition, path);
    std::error_code code;
    if (host.empty()) {
        error = "no partition " + partition;
        return false;
    }
    // create_directories returns false for a folder that is already there, so success is judged by
    // code and the check after it.
    fs::create_directories(host, code);
    if (code || !fs::is_directory(host)) {
        error = reason("cannot make " + partition + "/" + path, code);
        return false;
    }
    return true;
}

bool DirectoryPartitions::exists(const std::string& partition, const std::string& path) {
    const std::string host = hostPath(partition, path);
    std::error_code code;
    // symlink_status does not follow a link, so a dangling link counts as there: remove can delete
    // it, and move does not take its name as free.
    return !host.empty() && fs::exists(fs::symlink_status(host, code));
}

bool DirectoryPartitions::remove(const std::string& partition, const std::string& path, std::string& error) {
    // remove_all reports no error for a missing path, so absence has to be found first.
    if (!exists(partition, path)) {
        error = "no " + partition + "/" + path;
        return false;
    }
    std::error_code code;
    fs::remove_all(hostPath(partition, path), code);
    if (code) {
        error = reason("cannot remove " + partition + "/" + path, code);
        return false;
    }
    return true;
}

bool DirectoryPartitions::move(const std::string& partition, const std::string& from, const std::string& to,
                               std::string& error) {
    const std::string source = hostPath(partition, from), target = hostPath(partition, to);
    // rename can replace an existing file silently, hence the test that the new name is free. An
    // unknown partition fails at the first test, since exists is false for it.
    if (!exists(partition, from) || exists(partition, to) || !fs::is_directory(fs::path(target).parent_path())) {
        error = "cannot move " + partition + "/" + from + " to " + to;
        return false;
    }
    std::error_code code;
    fs::rename(source, target, code);
    if (code) {
        error = reason("cannot move " + partition + "/" + from, code);
        return false;
    }
    return true;
}

bool DirectoryPartitions::list(const std::string& partition, std::vector<PartitionFile>& files, std::string& error) {
    files.clear();
    const std::string root = hostPath(partition, "");
    std::error_code code;
    if (root.empty() || !fs::is_directory(root)) {
        error = "no partition " + partition;
        return false;
    }
    // Stepping with increment(code) puts a failure into code, which ends the loop and is reported
    // below; files then keeps the entries gathered so far.
    for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
        if (!it->is_regular_file()) continue;
        PartitionFile file;
        file.path = fs::relative(it->path(), root).generic_string();
        file.size = it->file_size();
        // A file whose digest cannot be had is still listed, with an empty md5.
        file.md5 = hostFileDigest(it->path().string(), "MD5").value_or("");
        files.push_back(file);
    }
    if (code) {
        error = reason("cannot list " + partition, code);
        return false;
    }
    std::sort(files.begin(), files.end(),
              [](const PartitionFile& a, const PartitionFile& b) { return a.path < b.path; });
    return true;
}

}  // namespace usbdisksim
