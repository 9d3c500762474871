// The component-id file and the task file of the older method: short XML
// documents written into a host directory and queued on the open copy list,
// so that the controller finds them in the rollback partition and the drop
// box. Every value is escaped: a category or file path holding markup
// characters cannot change the document the controller reads.
#include <fstream>
#include <string>

#include "QuarnLog.h"
#include "UpdRollbackWrapper.h"
#include "XMLWriterUtils.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/UpdRollbackWrapper";

const char* const WRAPPER_BEG_TAG = "<Wrapper";
const char* const NAME_TAG = " name=";
const char* const QUOT_TAG = "\"";
const char* const FILE_PATH_NAME_TAG = " filePathName=";
const char* const DIG_SIG_TAG = " digitalSignature=";
const char* const TIMEOUT_TAG = " timeout=";
const char* const CLOSE_TAG = " >";
const char* const SUPPORTED_DEVICES_BEG_TAG = "<SupportedDevices>";
const char* const DEVICE_BEG_TAG = "<Device";
const char* const COMP_ID_TAG = " componentID=";
const char* const IMPACTS_TP_MEASUREMENTS_TAG = " impactsTPMmeasurements=";
const char* const FIELDSERVICE_TAG = " fieldservice=";
const char* const FORCED_TAG = "forced";
const char* const FMPINFO_TAG = "<FmpInfo vendorcode=";
const char* const VENDORCODETYPE_TAG = " vendorcodetype=";
const char* const FILEEXTENSION_TAG = " FileExtension=";
const char* const FMPGUID_TAG = " fmpGUID=";
const char* const GEN_END_TAG = " />";
const char* const DEVICE_END_TAG = "</Device>";
const char* const SUPPORTED_DEVICES_END_TAG = "</SupportedDevices>";
const char* const INV_BEG_TAG = "<Inventory";
const char* const SUPPORTED_TAG = " supported=";
const char* const SOURCE_TAG = " source=";
const char* const UPDATE_BEG_TAG = "<Update";
const char* const ROLLBACK_TAG = " rollback=";
const char* const VALIDATION_TAG = " validationNeeded=";
const char* const WRAPPER_END_TAG = "</Wrapper>";
const char* const GENERIC_XML_TAG = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
const char* const SSIB_HEAD_TAG = "<SSIB>";
const char* const REC_BEG_TAG = "<Record";
const char* const TYPE_TAG = " type=";
const char* const BLKID_TAG = " blockid=";
const char* const REBOOT_REQD_TAG = " reboot_required=";
const char* const REBOOT_TYPE_TAG = " reboot_type=";
const char* const RET_CODE_TAG = " returncode=";
const char* const RETRY_CNT_TAG = " retrycount=";
const char* const CMD_BEG_TAG = " cmd=";
const char* const UP_TAG = " /u frmw:\\";
const char* const CMD_END_TAG = " ramfs:\\output.xml\"";
const char* const SSIB_TAIL_TAG = "</SSIB>";

const char* const ssibFile = "ssibinput.xml";
const char* const qrn022_lower = "qrn022";
const char* const fileSeparator = "/";
const char* const noCompID = "Could not get Component ID";
const char* const noOpen = "Could not open file ";
const char* const writing = " for writing";
const char* const addcompIDError = "Could not add component ID file to FileList";
const char* const addSSIBError = "Could not add SSIB file to FileList";

/// The fixed values a category selects; all empty for an unknown one.
struct CategoryValues {
    bool fmpInfo = false;
    const char* extension = "";
    const char* guid = "";
    const char* inventorySource = "";
    const char* rebootRequired = "";
    const char* rebootType = "";
    const char* recordExtra = "";
};

/// Compared exactly: "bios" is not "BIOS".
CategoryValues valuesOf(const std::string& category) {
    CategoryValues v;
    if (category == "BIOS") {
        v = {true, ".hdr", "B1FF281A-918F-4603-B8D2-125E02299D50", "Device", "1", "1", ""};
    } else if (category == "CPLD") {
        v = {true, ".jbc", "B77ACD42-04B9-4404-8B77-A02DAA872880", "Device", "2", "0",
             "  category=\"CPLD\" taskName=\"CPLD\"  "};
    } else if (category == "PSU") {
        v.inventorySource = "ZCL";
    }
    return v;
}

/// name="value" with the value escaped.
std::string attribute(const char* name, const std::string& value) {
    return std::string(name) + QUOT_TAG + xmlEscape(value) + QUOT_TAG;
}

/// Writes one line and a line feed, replacing any earlier file; false, with
/// its log line, when the file cannot be opened or written whole: a short
/// file would reach the controller with a digest over what it holds.
bool writeLine(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        QUARN_LOG(noOpen + path + writing);
        return false;
    }
    out << line << '\n';
    out.close();
    if (out.fail()) {
        QUARN_LOG("Could not write file " + path);
        return false;
    }
    return true;
}

/// The directory the files go to, and the component id; 0, or 81 or 53.
int taskFileContext(UpdRollbackWrapper& wrapper, std::string& directory, std::string& componentId) {
    if (directory.empty()) directory = wrapper.getCurrentDir();
    if (directory.empty()) return PIVR_NOWORKINGDIR;
    if (!wrapper.get_comp_id(componentId)) {
        QUARN_LOG(noCompID);
        return PIVR_NOCOMPONENTID;
    }
    return 0;
}

}  // namespace

int UpdRollbackWrapper::createComponentIdFile(std::string category, std::string filePath, std::string directory) {
    const CategoryValues values = valuesOf(category);
    std::string id;
    if (const int code = taskFileContext(*this, directory, id)) return code;
    const std::string path = directory + fileSeparator + id + ".xml";
    std::string line = WRAPPER_BEG_TAG + attribute(NAME_TAG, category) + attribute(FILE_PATH_NAME_TAG, filePath) +
                       attribute(DIG_SIG_TAG, "false") + attribute(TIMEOUT_TAG, "300") + CLOSE_TAG;
    line += std::string(SUPPORTED_DEVICES_BEG_TAG) + DEVICE_BEG_TAG + attribute(COMP_ID_TAG, id);
    if (values.fmpInfo) {
        line += attribute(IMPACTS_TP_MEASUREMENTS_TAG, "true") + attribute(FIELDSERVICE_TAG, FORCED_TAG) + CLOSE_TAG +
                FMPINFO_TAG + QUOT_TAG + QUOT_TAG + attribute(VENDORCODETYPE_TAG, "UINT32") +
                attribute(FILEEXTENSION_TAG, values.extension) + attribute(FMPGUID_TAG, values.guid) + GEN_END_TAG +
                DEVICE_END_TAG;
    } else {
        line += std::string(CLOSE_TAG) + DEVICE_END_TAG;
    }
    line += std::string(SUPPORTED_DEVICES_END_TAG) + INV_BEG_TAG + attribute(SUPPORTED_TAG, "true") +
            attribute(SOURCE_TAG, values.inventorySource) + GEN_END_TAG;
    line += std::string(UPDATE_BEG_TAG) + attribute(SUPPORTED_TAG, "true") + attribute(ROLLBACK_TAG, "true") +
            attribute(VALIDATION_TAG, "true") + GEN_END_TAG + WRAPPER_END_TAG;
    if (!writeLine(path, line)) return PIVR_COMPIDFILEFAILED;
    const std::string destination =
        std::string(qrn022_lower) + fileSeparator + id + fileSeparator + id + ".xml";
    if (!AddFile(path, destination, MODE_FILECOPY, DIGEST_MD5)) {
        QUARN_LOG(addcompIDError);
        return PIVR_ADDFILEFAILED;
    }
    return 0;
}

int UpdRollbackWrapper::createSSIBUpdateFile(std::string filePath, std::string directory, std::string category) {
    const CategoryValues values = valuesOf(category);
    std::string id;
    if (const int code = taskFileContext(*this, directory, id)) return code;
    const std::string path = directory + fileSeparator + ssibFile;
    // The command names the component-id file where the first file lands in
    // the rollback partition.
    const std::string command = filePath + UP_TAG + id + "\\" + id + ".xml";
    std::string line = std::string(GENERIC_XML_TAG) + SSIB_HEAD_TAG;
    line += REC_BEG_TAG + attribute(TYPE_TAG, "0") + attribute(BLKID_TAG, "6") +
            attribute(REBOOT_REQD_TAG, values.rebootRequired) + attribute(REBOOT_TYPE_TAG, values.rebootType) +
            attribute(TIMEOUT_TAG, "300") + attribute(RET_CODE_TAG, "0") + attribute(RETRY_CNT_TAG, "0");
    line += std::string(CMD_BEG_TAG) + QUOT_TAG + xmlEscape(command) + CMD_END_TAG + values.recordExtra + GEN_END_TAG;
    line += SSIB_TAIL_TAG;
    if (!writeLine(path, line)) return PIVR_SSIBFILEFAILED;
    if (!AddFile(path, "", MODE_SSIB, DIGEST_MD5)) {
        QUARN_LOG(addSSIBError);
        return PIVR_ADDFILEFAILED;
    }
    return 0;
}
