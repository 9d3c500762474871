#include "ControlFileExecutor.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

namespace usbdisksim {

namespace {

bool blank(const xmlChar* text) {
    for (const xmlChar* c = text; c != nullptr && *c != 0; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return false;
    return true;
}

std::string name(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

/// Only whitespace text may stand between the elements of node.
bool onlyElements(const xmlNode* node, std::string& error) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) continue;
        if (c->type == XML_TEXT_NODE && blank(c->content)) continue;
        error = "unexpected content in " + name(node);
        return false;
    }
    return true;
}

/// The text of an element that holds nothing but text.
bool textOf(const xmlNode* element, std::string& out, std::string& error) {
    out.clear();
    for (const xmlNode* c = element->children; c != nullptr; c = c->next) {
        if (c->type != XML_TEXT_NODE) {
            error = name(element) + " holds more than text";
            return false;
        }
        out += reinterpret_cast<const char*>(c->content);
    }
    return true;
}

bool parseEntry(const xmlNode* file, ControlEntry& entry, std::string& error) {
    if (name(file) != "File") {
        error = "element " + name(file) + " is no File";
        return false;
    }
    std::unique_ptr<xmlChar, void (*)(void*)> order(xmlGetProp(file, BAD_CAST "order"), xmlFree);
    entry.order = order ? reinterpret_cast<const char*>(order.get()) : "";
    if (entry.order.empty() || !std::all_of(entry.order.begin(), entry.order.end(), ::isdigit)) {
        error = "File without a decimal order";
        return false;
    }
    if (file->properties != nullptr && file->properties->next != nullptr) {
        error = "File with more attributes than order";
        return false;
    }
    if (!onlyElements(file, error)) return false;
    bool haveMode = false;
    for (const xmlNode* c = file->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        const std::string child = name(c);
        std::string text;
        if (!textOf(c, text, error)) return false;
        std::optional<std::string>* slot = child == "Hash"          ? &entry.hash
                                           : child == "Source"      ? &entry.source
                                           : child == "SourceQUARN" ? &entry.sourceQuarn
                                           : child == "Destination" ? &entry.destination
                                           : child == "Algorithm"   ? &entry.algorithm
                                                                    : nullptr;
        if (child == "Mode" && !haveMode) {
            entry.mode = text;
            haveMode = true;
            continue;
        }
        if (slot == nullptr || slot->has_value()) {
            error = "File order=" + entry.order + ": unexpected or repeated " + child;
            return false;
        }
        *slot = text;
    }
    if (!haveMode) {
        error = "File order=" + entry.order + " without Mode";
        return false;
    }
    return true;
}

/// The parts of a path; false when one is empty, "." or "..".
bool pathParts(const std::string& text, std::vector<std::string>& parts) {
    parts.clear();
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, '/')) {
        if (part.empty() || part == "." || part == "..") return false;
        parts.push_back(part);
    }
    return !text.empty() && text.back() != '/';
}

std::string joined(const std::vector<std::string>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) out += (i == from ? "" : "/") + parts[i];
    return out;
}

/// A name as an 8.3 short name holds it: a base of 1 to 8 and an extension
/// of up to 3 characters a short name may hold, in capitals; a name that
/// does not fit stays as it is (it needs a long name).
std::string shortName(const std::string& name) {
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty()) ||
        ext.find('.') != std::string::npos)
        return name;
    std::string out;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x80 || u < 0x20 || std::string(" +,;=[]\"*/:<>?|\\").find(c) != std::string::npos) return name;
        out += static_cast<char>(std::toupper(u));
    }
    return out;
}

std::string shortNamePath(const std::string& path) {
    std::string out;
    std::istringstream in(path);
    for (std::string part; std::getline(in, part, '/');) out += (out.empty() ? "" : "/") + shortName(part);
    return out;
}

}  // namespace

bool parseControlFile(const std::string& document, std::vector<ControlEntry>& entries, std::string& error) {
    entries.clear();
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "control.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) {
        error = "not well-formed XML";
        return false;
    }
    if (doc->intSubset != nullptr) {
        error = "a document type declaration";
        return false;
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root == nullptr || name(root) != "QUARN_Update" || root->properties != nullptr) {
        error = "root element is not QUARN_Update";
        return false;
    }
    if (!onlyElements(root, error)) return false;
    for (const xmlNode* c = root->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        ControlEntry entry;
        if (!parseEntry(c, entry, error)) return false;
        entries.push_back(entry);
    }
    return true;
}

std::optional<StorePath> storePath(const std::string& text) {
    std::vector<std::string> parts;
    if (!pathParts(text, parts) || parts.size() < 2) return std::nullopt;
    StorePath out;
    for (char c : parts[0]) out.partition += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.path = joined(parts, 1);
    return out;
}

std::optional<std::string> dropBoxPath(const std::string& text) {
    std::vector<std::string> parts;
    if (!pathParts(text, parts)) return std::nullopt;
    return joined(parts, 0);
}

ControlFileExecutor::ControlFileExecutor(PartitionFiles& files, std::string dropBox, PartitionCheck check)
    : m_files(files), m_dropBox(std::move(dropBox)), m_check(std::move(check)) {}

void ControlFileExecutor::setDamaged(std::vector<std::string> storePaths) { m_damaged = std::move(storePaths); }

void ControlFileExecutor::setZclScript(ZclScript script) { m_zcl = std::move(script); }

void ControlFileExecutor::setShortNames(bool on) { m_shortNames = on; }

std::vector<std::string> ControlFileExecutor::changedPartitions() const { return m_changed; }

std::vector<std::string> ControlFileExecutor::taskFiles() const { return m_taskFiles; }

void ControlFileExecutor::changed(const std::string& partition) {
    if (std::find(m_changed.begin(), m_changed.end(), partition) == m_changed.end()) {
        m_changed.push_back(partition);
        std::sort(m_changed.begin(), m_changed.end());
    }
}

bool ControlFileExecutor::carryOut(const std::string& document, std::vector<std::string>& events) {
    std::vector<ControlEntry> entries;
    std::string error;
    if (!parseControlFile(document, entries, error)) {
        events.push_back("control refused: " + error);
        return false;
    }
    for (const ControlEntry& entry : entries) {
        std::string note;
        if (!carryOutEntry(entry, note, error)) {
            events.push_back("control refused: order=" + entry.order + " " + entry.mode + ": " + error);
            return false;
        }
        events.push_back("control " + entry.mode + " " + note);
    }
    return true;
}

bool ControlFileExecutor::target(const ControlEntry& entry, StorePath& out, std::string& error) {
    const std::optional<StorePath> path = entry.destination ? storePath(*entry.destination) : std::nullopt;
    if (!path) {
        error = entry.destination ? "bad Destination \"" + *entry.destination + "\"" : "no Destination";
        return false;
    }
    const std::string refused = m_check ? m_check(path->partition) : std::string();
    if (!refused.empty()) {
        error = path->partition + ": " + refused;
        return false;
    }
    out = *path;
    if (m_shortNames) out.path = shortNamePath(out.path);
    return true;
}

bool ControlFileExecutor::copyFile(const ControlEntry& entry, bool append, std::string& note, std::string& error) {
    StorePath to;
    if (!target(entry, to, error)) return false;
    const std::optional<std::string> from = entry.source ? dropBoxPath(*entry.source) : std::nullopt;
    if (!from) {
        error = entry.source ? "bad Source \"" + *entry.source + "\"" : "no Source";
        return false;
    }
    if (!entry.hash || !entry.algorithm) {
        error = "no Hash or no Algorithm";
        return false;
    }
    const std::optional<std::string> digest = m_files.digest(m_dropBox, *from, *entry.algorithm);
    if (!digest) {
        error = "no " + m_dropBox + "/" + *from + " to check with \"" + *entry.algorithm + "\"";
        return false;
    }
    if (*digest != *entry.hash) {
        error = m_dropBox + "/" + *from + " " + *entry.algorithm + " " + *digest + " is not the Hash " + *entry.hash;
        return false;
    }
    if (append && !m_files.exists(to.partition, to.path)) {
        error = "nothing to append to at " + to.partition + "/" + to.path;
        return false;
    }
    if (!m_files.copy(m_dropBox, *from, to.partition, to.path, append, error)) return false;
    changed(to.partition);
    note = m_dropBox + "/" + *from + " -> " + to.partition + "/" + to.path + " " + *entry.algorithm + " checked";
    if (std::find(m_damaged.begin(), m_damaged.end(), *entry.destination) != m_damaged.end()) {
        if (!m_files.write(to.partition, to.path, "", error)) return false;
        note += ", copy left empty";
    }
    return true;
}

bool ControlFileExecutor::carryOutEntry(const ControlEntry& entry, std::string& note, std::string& error) {
    StorePath to;
    if (entry.mode == "filecopy") return copyFile(entry, false, note, error);
    if (entry.mode == "fileappend") return copyFile(entry, true, note, error);
    if (entry.mode == "dirmake") {
        if (!target(entry, to, error) || !m_files.makeDirs(to.partition, to.path, error)) return false;
        changed(to.partition);
        note = to.partition + "/" + to.path;
        return true;
    }
    if (entry.mode == "dirdelete" || entry.mode == "filedelete") {
        if (!target(entry, to, error)) return false;
        note = to.partition + "/" + to.path;
        // A folder to replace may be missing; a file named for deletion may not.
        if (entry.mode == "dirdelete" && !m_files.exists(to.partition, to.path)) {
            note += " (not there)";
            return true;
        }
        if (!m_files.remove(to.partition, to.path, error)) return false;
        changed(to.partition);
        return true;
    }
    if (entry.mode == "dirmove" || entry.mode == "filemove") {
        const std::optional<StorePath> from = entry.sourceQuarn ? storePath(*entry.sourceQuarn) : std::nullopt;
        if (!target(entry, to, error)) return false;
        if (!from || from->partition != to.partition) {
            error = entry.sourceQuarn ? "bad SourceQUARN \"" + *entry.sourceQuarn + "\"" : "no SourceQUARN";
            return false;
        }
        if (!m_files.move(to.partition, from->path, to.path, error)) return false;
        changed(to.partition);
        note = to.partition + "/" + from->path + " -> " + to.partition + "/" + to.path;
        return true;
    }
    if (entry.mode == "ssib") {
        const std::optional<std::string> task = entry.source ? dropBoxPath(*entry.source) : std::nullopt;
        if (!task || !m_files.exists(m_dropBox, *task)) {
            error = "no task file " + entry.source.value_or("");
            return false;
        }
        m_taskFiles.push_back(*task);
        note = m_dropBox + "/" + *task + " recorded";
        return true;
    }
    for (const char* query : {"current", "history", "event", "dependency"}) {
        const std::string mode = std::string("zcl_query_") + query + (std::string(query) == "dependency" ? "" : "_records");
        if (entry.mode == mode) return answerQuery(entry, query, note, error);
    }
    error = "an operation this controller does not carry out";
    return false;
}

bool ControlFileExecutor::answerQuery(const ControlEntry& entry, const std::string& query, std::string& note,
                                      std::string& error) {
    const char* const replyFile = "output.xml";
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const bool dependency = query == "dependency";
    if (!entry.algorithm || *entry.algorithm != "MD5" || entry.destination || entry.sourceQuarn ||
        (dependency != (entry.source && entry.hash))) {
        error = "not the elements of a " + query + " query";
        return false;
    }
    std::string checkFailed;
    if (dependency) {
        const std::optional<std::string> digest =
            *entry.source == "package.xml" ? m_files.digest(m_dropBox, "package.xml", "MD5") : std::nullopt;
        if (!digest)
            checkFailed = "no " + *entry.source + " in the drop box";
        else if (*digest != *entry.hash)
            checkFailed = "package.xml MD5 " + *digest + " is not the Hash " + *entry.hash;
    }
    if (checkFailed.empty() &&
        std::find(m_zcl.noReply.begin(), m_zcl.noReply.end(), query) != m_zcl.noReply.end()) {
        if (m_files.exists(m_dropBox, replyFile) && !m_files.remove(m_dropBox, replyFile, error)) return false;
        note = query + " query answered without " + replyFile;
        return true;
    }
    std::string reply;
    if (!checkFailed.empty()) {
        reply = declaration + "<ZclReply query=\"dependency\"><status>1</status><message>" + checkFailed +
                "</message></ZclReply>\n";
    } else {
        const auto scripted = m_zcl.replies.find(query);
        reply = scripted != m_zcl.replies.end()
                    ? scripted->second
                    : declaration + "<ZclReply query=\"" + query + "\"><status>0</status></ZclReply>\n";
    }
    if (!m_files.write(m_dropBox, replyFile, reply, error)) return false;
    note = query + " query answered in " + m_dropBox + "/" + replyFile + " (" + std::to_string(reply.size()) +
           " bytes" + (checkFailed.empty() ? "" : ", check failed: " + checkFailed) + ")";
    return true;
}

}  // namespace usbdisksim
