/*
 * Reads a table row from the three digits at positions 3 to 5 of a partition name: "ABC012" gives
 * 12, and a name that does not fit gives 0.
 */
#include <cctype>

#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/AttachQuarnPartition";
}

int secureQuarn::getPartIndex(std::string name) {
    QUARN_LOG("PIVR info : PartName = [" + name + "]");
    if (name.size() < 6) {
        QUARN_LOG("PIVR error : PartName length is lesser than expected!!!");
        return 0;
    }
    int number = 0;
    for (size_t i = 3; i < 6; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}
