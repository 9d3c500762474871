// The flash-store debug log ("PIVR_DBG.log"), as the flash-store code
// writes to it.
#pragma once

#include <string>

/// Appends one line (time stamp, base name of file, line, text) while the
/// flash-store debug log is on; does nothing otherwise.
void logQuarnMsg(const char* file, unsigned int line, std::string text);
