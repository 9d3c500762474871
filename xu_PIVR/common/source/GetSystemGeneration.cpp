/*
 * Asks the controller for the system generation and turns byte 8 of the reply into a small number.
 * A GenerationType other than -1 is returned at once, without an exchange. Otherwise the request
 * is built in the shared IPMIReqBuf and sent once, without the core sender's resends, and
 * decodeGeneration maps the reply.
 */
#include "GenerationType.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/SecureQuarn";

// The generation of a reply's byte 8, tested in this order.
int decodeGeneration(unsigned char code) {
    if (code <= 0x0E) {
        QUARN_LOG("It is a pre GenTal system");
        return 0;
    }
    // A band covers three codes, first to first + 2: 0x51 gives 5, while 0x53 matches no band and
    // ends as 2 below.
    struct Band {
        unsigned char first;
        int generation;
        const char* line;
    };
    static const Band kBands[] = {{0x60, 6, "It is a GenKet system"},
                                  {0x50, 5, "It is a GenHub system"},
                                  {0x40, 4, "It is a GenSol system"},
                                  {0x30, 3, "It is a GenPyx system"}};
    for (const Band& band : kBands) {
        if (code >= band.first && code <= band.first + 2) {
            QUARN_LOG(band.line);
            return band.generation;
        }
    }
    if (code > 0x15) {
        QUARN_LOG("GenRom or GenRom Plus System");
        return 2;
    }
    // Only 0x0F to 0x15 are left here.
    return 1;
}
}  // namespace

int GenerationType = -1;

int secureQuarn::GetSystemGeneration() {
    QUARN_LOG("Entering GetSystemGeneration");
    if (GenerationType != -1) {
        QUARN_LOG("GetSystemGeneration : Returning Cached Value:" + std::to_string(GenerationType));
        return GenerationType;
    }
    IPMIReqBuf.RequestBufferLength = 2;
    // Nine bytes make index 8, the generation code, the last byte of the reply.
    IPMIReqBuf.ResponseBufferLength = 9;
    IPMIReqBuf.RequestBufferData[0] = 0x30;
    IPMIReqBuf.RequestBufferData[1] = 0xBD;
    // A failed exchange leaves no reply to decode.
    if (!ProcessIPMIReuestResponseUsingTRQIPMI(&IPMIReqBuf) || IPMIReqBuf.ResponseBufferData[2] != 0) {
        QUARN_LOG("Get System Generation Failed");
        // A failure shares the value 0 with codes up to 0x0E.
        return 0;
    }
    QUARN_LOG("Get System Generation Succesfull");
    return decodeGeneration(IPMIReqBuf.ResponseBufferData[8]);
}
