// The control file the controller carries out after a drop-box pass: written
// byte for byte, since its digest is taken over exactly these bytes.
#include <ostream>

#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"
#include "XMLWriterUtils.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/CompleteCopyFile";

const char* const kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n";
const char* const kFooter = "</QUARN_Update>\n\n";

// The part before the first "/"; all of path when it has none.
std::string beforeFirstSeparator(const std::string& path) {
    return path.substr(0, path.find('/'));
}

// The part after the last "/"; all of path when it has none.
std::string afterLastSeparator(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + xmlEscape(text) + "</" + name + ">";
}

std::string modeElement(exmlMode mode) {
    return std::string("<Mode>") + exmlModeText(mode) + "</Mode>";
}

// The Algorithm element of a hash algorithm; empty for an unknown one.
std::string algorithmElement(int32_t algorithm) {
    switch (algorithm) {
    case 0:
        return "<Algorithm>SHA1</Algorithm>";
    case 1:
        return "<Algorithm>MD5</Algorithm>";
    case 2:
        return "<Algorithm>SHA256</Algorithm>";
    default:
        return "";
    }
}

// One File element. Every text from an entry is escaped, so a name with
// markup characters cannot break the document; ordinary names keep their
// bytes.
std::string fileElement(const cfgEntry& entry, bool useSource) {
    const std::string sourceText = useSource ? entry.source : dropBoxPathOf(entry.destination);
    std::string destinationText = entry.destination;
    if (entry.mode == MODE_SSIB) destinationText = afterLastSeparator(entry.source);
    if (entry.mode == MODE_DIRDELETE) destinationText = entry.source;

    std::string out = "\t<File order=\"" + std::to_string(entry.order) + "\">";
    if (entry.mode != MODE_SIGNEDUNZIP) out += element("Hash", entry.hash);
    switch (entry.mode) {
    case MODE_FILECOPY:
        out += element("Source", sourceText);
        if (!entry.omitDestination) out += element("Destination", destinationText);
        out += modeElement(entry.mode);
        break;
    case MODE_DIRCOPY:
        out += element("SourceQUARN", destinationText) + "\n" + element("Destination", destinationText) + "\n" +
               modeElement(entry.mode) + "\n";
        break;
    case MODE_FILEMOVE:
        out += element("SourceQUARN", entry.source) + "\n" + element("Destination", destinationText) + "\n" +
               modeElement(entry.mode) + "\n";
        break;
    case MODE_DIRMOVE:
        out += element("SourceQUARN", entry.source) + "\n" + element("Destination", destinationText) +
               modeElement(entry.mode) + "\n";
        break;
    case MODE_FILEDELETE:
    case MODE_DIRDELETE:
        out += element("Destination", destinationText) + "\n" + modeElement(entry.mode) + "\n";
        break;
    case MODE_FILEAPPEND:
        out += element("Source", sourceText) + element("Destination", destinationText) + modeElement(entry.mode);
        break;
    case MODE_DIRMAKE:
        out += element("Destination", destinationText) + modeElement(entry.mode) + "\n";
        break;
    case MODE_SSIB:
        out += element("Source", destinationText) + "\n" + modeElement(entry.mode) + "\n";
        break;
    case MODE_SIGNEDUNZIP:
        out += element("Source", sourceText) + element("Destination", beforeFirstSeparator(destinationText) + "/.") +
               modeElement(entry.mode);
        break;
    default:
        // The controller-log modes have no part of their own here.
        break;
    }
    if (!destinationText.empty() && entry.mode != MODE_SIGNEDUNZIP) out += algorithmElement(entry.algorithm) + "\n";
    out += "</File>\n";
    return out;
}

}  // namespace

const char* exmlModeText(exmlMode mode) {
    switch (mode) {
    case MODE_FILECOPY: return "filecopy";
    case MODE_DIRCOPY: return "dircopy";
    case MODE_FILEMOVE: return "filemove";
    case MODE_DIRMOVE: return "dirmove";
    case MODE_FILEDELETE: return "filedelete";
    case MODE_DIRDELETE: return "dirdelete";
    case MODE_FILEAPPEND: return "fileappend";
    case MODE_DIRMAKE: return "dirmake";
    case MODE_SSIB: return "ssib";
    case MODE_ZCL_UPDATE_RECORDS: return "zcl_update_records";
    case MODE_ZCL_UPDATE_ENTIRE_INVENTORY: return "zcl_update_entire_inventory";
    case MODE_ZCL_QUERY_CURRENT_RECORDS: return "zcl_query_current_records";
    case MODE_ZCL_QUERY_HISTORY_RECORDS: return "zcl_query_history_records";
    case MODE_ZCL_QUERY_EVENT_RECORDS: return "zcl_query_event_records";
    case MODE_ZCL_QUERY_DEPENDENCY: return "zcl_query_dependency";
    case MODE_SIGNEDUNZIP: return "signedunzip";
    }
    return "";
}

void secureQuarn::AddCfgHdr(std::ostream& stream) {
    QUARN_LOG("Adding the config file header");
    stream << kHeader;
}

bool secureQuarn::AddCfgEntry(std::ostream& stream, cfgEntry entry, std::string, bool useSource) {
    // Its failure is the pass's, which stores the pass's own code.
    return failsOnAnyThrow(*this, QUARN_SITE, "doCopy failed", false, false, [&] {
        stream << fileElement(entry, useSource);
        return true;
    });
}

void secureQuarn::AddCfgFtr(std::ostream& stream) {
    QUARN_LOG("Adding the config file footer");
    stream << kFooter;
}
