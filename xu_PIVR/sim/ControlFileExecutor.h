// The simulated controller's reading of a control file (root QUARN_Update,
// one File element per operation) and its carrying out of "update.xml" in
// its partitions: file copies and chunk appends from the drop box, each
// after its Hash was checked with its Algorithm; folders made, moved and
// deleted; task files recorded. Where the controller's behaviour is left
// open it takes the reading most demanding of the program: a document that
// is not well-formed XML, an element it does not know, a path that leaves
// its partition, a hash that does not match or an operation on something
// that is not there ends the run with a failure.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PartitionFiles.h"

namespace usbdisksim {

/// One File element as written, its child elements by name (none when left out).
struct ControlEntry {
    std::string order;
    std::string mode;
    std::optional<std::string> hash, source, sourceQuarn, destination, algorithm;
};

/// Reads a control file; false with the reason when it is not well-formed
/// XML, its root is not QUARN_Update, or it holds anything but File elements
/// with an order attribute and the known children, each once.
bool parseControlFile(const std::string& document, std::vector<ControlEntry>& entries, std::string& error);

/// A path inside a partition: the partition's name and the path in it.
struct StorePath {
    std::string partition;
    std::string path;
};

/// A flash-store path ("qrn022/12345/current": the partition's name in any
/// case, then the path in it); none when the partition or the path in it is
/// missing, or a part is empty, "." or "..".
std::optional<StorePath> storePath(const std::string& text);
/// A path inside the drop box ("12345/current/x", "FileChunk0"); none under
/// the same rules.
std::optional<std::string> dropBoxPath(const std::string& text);

/// The controller's answers to the log queries and the dependency check:
/// the reply file "output.xml" it leaves in the drop box, by query
/// ("current", "history", "event", "dependency"). A query not named gets the
/// controller's own reply (status 0); a dependency check whose Hash does not
/// match the drop box's package.xml is always answered with status 1.
struct ZclScript {
    std::map<std::string, std::string> replies;
    /// Queries answered without a reply file (an earlier one is removed).
    std::vector<std::string> noReply;
};

/// Carries out the update.xml of a drop box.
class ControlFileExecutor {
public:
    /// Why a partition may not be changed now; empty when it may.
    using PartitionCheck = std::function<std::string(const std::string& partition)>;

    ControlFileExecutor(PartitionFiles& files, std::string dropBox, PartitionCheck check);

    /// Store paths ("qrn022/12345/current/x") whose copy the controller
    /// leaves empty, so that the host's verification finds a difference.
    void setDamaged(std::vector<std::string> storePaths);
    /// How the log queries and the dependency check are answered.
    void setZclScript(ZclScript script);
    /// Names written into a partition that fit 8.3 become upper-case short
    /// names without long names, as some controllers' FAT writers store them.
    void setShortNames(bool on);

    /// Carries out the entries of document in order; each is noted in
    /// events. False at the first one that cannot be carried out (the ones
    /// before it stay done), with the reason as the last event.
    bool carryOut(const std::string& document, std::vector<std::string>& events);

    /// The partitions a run changed so far, sorted.
    std::vector<std::string> changedPartitions() const;
    /// The task files handed over (their names in the drop box), in order.
    std::vector<std::string> taskFiles() const;

private:
    /// Carries out one entry; false with the reason.
    bool carryOutEntry(const ControlEntry& entry, std::string& note, std::string& error);
    /// The checked destination of an entry; false with the reason.
    bool target(const ControlEntry& entry, StorePath& out, std::string& error);
    /// A file copy or append after its hash check.
    bool copyFile(const ControlEntry& entry, bool append, std::string& note, std::string& error);
    void changed(const std::string& partition);
    /// A log query or the dependency check: the reply file written (or
    /// removed) in the drop box.
    bool answerQuery(const ControlEntry& entry, const std::string& query, std::string& note, std::string& error);

    PartitionFiles& m_files;
    std::string m_dropBox;
    PartitionCheck m_check;
    std::vector<std::string> m_damaged;
    bool m_shortNames = false;
    ZclScript m_zcl;
    std::vector<std::string> m_changed;
    std::vector<std::string> m_taskFiles;
};

}  // namespace usbdisksim
