/*
 * Passes a list of payload files to a rollback wrapper and turns whatever comes back, a code or an
 * exception, into one int, logging each stage. The wrapper is borrowed and must outlive the call.
 * A null wrapper ends the call early with -1; the other paths end at the same closing log line.
 */
#include "RollBackPopulator.h"

#include <sstream>

#include "Logger.h"
#include "UpdRollbackWrapper.h"

namespace {
const char* const kSource = "xu_BackPlane/src/RollBackPopulator";

// The run driver's debug log, fetched for every line.
void populatorLog(unsigned line, const std::string& text) { CLogger::GetInstance()->log(kSource, line, text); }
}  // namespace

// A macro, so that __LINE__ gives the line of the call and not that of the helper.
#define POPULATOR_LOG(text) populatorLog(__LINE__, (text))

CRollBackPopulator::CRollBackPopulator(UpdRollbackWrapper* wrapper) : m_pUpdateRollBackWrapper(wrapper) {
    POPULATOR_LOG("CRollBackPopulator::CRollBackPopulator() START");
    if (wrapper == nullptr) POPULATOR_LOG("CRollBackPopulator::CRollBackPopulator() pUpdRollbackWrapper is NULL");
    POPULATOR_LOG("CRollBackPopulator::CRollBackPopulator() END");
}

CRollBackPopulator::~CRollBackPopulator() { POPULATOR_LOG("CRollBackPopulator::~CRollBackPopulator()"); }

int CRollBackPopulator::PopulateRollbackPartition(const std::list<std::string>& payloadFiles) {
    POPULATOR_LOG("CRollBackPopulator::PopulateRollbackPartition() start");
    if (m_pUpdateRollBackWrapper == nullptr) {
        POPULATOR_LOG("Update Rollback Wrapper Not initialized: exiting");
        return -1;
    }
    POPULATOR_LOG("CRollBackPopulator::::PopulateRollbackPartition:Populate File Size is : " +
                  std::to_string(payloadFiles.size()));
    POPULATOR_LOG("CRollBackPopulator:: Calling m_pUpdateRollBackWrapper->doRollbackAndUpdate ");
    int result = -1;
    try {
        std::string errorText;
        // The error text stays local and is dropped; callers get only the code.
        result = m_pUpdateRollBackWrapper->doRollbackAndUpdate(payloadFiles, nullptr, nullptr, true, errorText, false,
                                                               false, std::string());
        std::ostringstream line;
        // The cast makes a negative code printable in hexadecimal: -1 appears as ffffffff and 31
        // as 1f.
        line << "CRollBackPopulator::doRollbackAndUpdate Done succesfully with return code : " << std::hex
             << static_cast<unsigned>(result);
        POPULATOR_LOG(line.str());
    } catch (unsigned char code) {
        // Without the cast's widening the code would be read as a character, not a number, by many
        // text functions; the log needs the number.
        POPULATOR_LOG("CRollBackPopulator::PopulateRollbackPartition: Got Exception -> " +
                      std::to_string(static_cast<unsigned>(code)));
        // A thrown byte lies between 0 and 255, so it cannot be mistaken for the -1 of an unknown
        // exception.
        result = code;
    } catch (...) {
        POPULATOR_LOG("CRollBackPopulator::::PopulateRollbackPartition: UnCatched Exception");
        result = -1;
    }
    POPULATOR_LOG("CRollBackPopulator::::PopulateRollbackPartition() END");
    return result;
}
