/*
 * Waits for a pending flash-store command by asking the controller for its status about once a
 * second. Each round rebuilds PollReqBuf and sends it with OEMIPMIRequest, not
 * secureQuarn::IPMIRequest, so a poll cannot start another poll. The pending request's reply stays
 * in IPMIReqBuf, where only byte 2 is replaced by the polled status.
 */
#include <cstring>
#include <exception>

#include "PlatformLayer.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/PollQuarnCmdComplete";
const unsigned char kGetQuarnStatus = 0x0A;
}  // namespace

bool secureQuarn::PollQuarnCmdComplete(int maxPolls, unsigned char sub) {
    try {
        // Without a session no poll is sent, and IsSessionActive has stored PIVR_NOSESSION.
        if (IsSessionActive() && maxPolls > 0) {
            for (int i = 0; i < maxPolls; ++i) {
                QUARN_LOG("Polling Count " + std::to_string(i) + " \n ");
                CPlatformLayer::Sleep(1);
                // Rebuilt each round because the last exchange left its reply in the record. The
                // sub-command goes in afterwards, since the clearing would erase it.
                clearWithSessionHandle(PollReqBuf, m_sessionHandle.sessHandle);
                PollReqBuf.RequestBufferData[5] = sub;
                unsigned char result = OEMIPMIRequest(QUARN_COMMAND, kGetQuarnStatus, &PollReqBuf, 8, 7);
                if (bQuarnDebugLog) {
                    std::string dump = " PollQuarnCmdComplete IPMIResponse[";
                    // Seven bytes match the reply length requested above.
                    for (int b = 0; b < 7; ++b) dump += " 0x" + hexByte(PollReqBuf.ResponseBufferData[b]);
                    QUARN_LOG(dump + "]\n");
                }
                const unsigned char status = PollReqBuf.ResponseBufferData[5];
                if (result == 1) {
                    QUARN_LOG("SubCmdStatus: " + hexByte(status) +
                              "GetQUARNStatus Command returned: FAILURE.  Breaking out of Poll Loop");
                    break;
                }
                if (result == 0) {
                    QUARN_LOG("SubCmdStatus: " + hexByte(status));
                    // The final status goes back to the pending request's record.
                    IPMIReqBuf.ResponseBufferData[2] = status;
                    // Status 2 means still running and leads to the next round; any other status
                    // is final.
                    if (status != 2) break;
                    continue;
                }
                // Reached when the status query itself was pending or busy; it uses up one round
                // and is asked again.
                QUARN_LOG("SubCmdStatus: " + hexByte(status) + " PollQuarnCmdComplete Response = " +
                          std::to_string(result));
            }
        }
        return PollReqBuf.ResponseBufferData[5] == 0;
    } catch (PIVRErrorCode code) {
        storeErrorInfo(code);
    } catch (const std::exception& e) {
        QUARN_LOG(std::string("Bad Alloc Exception caught : ") + e.what());
    } catch (...) {
        QUARN_LOG("Generic Exception caught");
    }
    return false;
}
