// Helpers the fuzz targets share: a scratch working directory for parsers
// that read their file from there, and the fuzzer's bytes cut into the
// replies a simulated device gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CDeviceInfo;

namespace fuzzsupport {

/// Makes a fresh scratch directory (testsupport::ScratchWorkingDir) the
/// working directory, once per process; it is removed with its files when
/// the process ends. Returns its path.
const std::string& scratchWorkingDir();

/// A package listing the drive 1d79:0a54:1f3a:2b01 (the first drive of the
/// simulated server's example).
extern const char* const kSamplePackage;

/// Writes the bytes as the named file of the scratch working directory.
void writeFile(const std::string& name, const uint8_t* data, size_t size);
void writeFile(const std::string& name, const std::string& text);

/// Shell commands succeed without running, sleeps return at once, the host
/// is a plain Linux one, setuid succeeds, no system file (/etc, /proc, /sys)
/// exists and nothing is mounted: no fuzz input ever reaches the machine, no
/// retry loop waits. Makes the scratch working directory (system paths lie
/// below it).
void quietSystem();

/// Forgets what the quiet system's doubles recorded, so that a long run's
/// memory does not grow with every input.
void forgetSystemCalls();

/// Opens the debug log on /dev/null, so that every log line is formatted
/// (hostile texts included) and nothing reaches the disk, or on the file
/// FUZZ_DEBUG_LOG names when that is set (to look into one input); drops
/// libxml2's error messages, which would cost most of the time of every
/// malformed input.
void quietLogs();

/// Writes the inventory and the update document of the records (as the runs
/// write them, into a file of the scratch directory) and aborts unless
/// libxml2 reads each back as well-formed XML: nothing a drive, a library or
/// the package holds may spoil a result document.
void requireWellFormedDocuments(const std::vector<CDeviceInfo*>& devices);

/// The fuzzer's input as a sequence of replies. Each record is one selector
/// byte (what the reply does: the target decides), a 16-bit little-endian
/// length and that many bytes; a length past the end takes what is left.
class ReplyStream {
public:
    ReplyStream(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    /// The next reply; false (nothing set) when the input has ended.
    bool next(uint8_t& selector, std::string& bytes);

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

/// Appends one record of that form (for the seed generators).
void appendReply(std::string& out, uint8_t selector, const std::string& bytes);

/// A seed generator's one argument, the corpus directory; false (with the
/// usage printed) when it is missing.
bool corpusArgument(int argc, char** argv, std::string& dir);

/// Writes a seed file into a corpus directory; false on failure.
bool writeSeed(const std::string& dir, const std::string& name, const std::string& bytes);

}  // namespace fuzzsupport
