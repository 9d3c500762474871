// The flash-store log lines of a test, captured in memory.
#pragma once

#include <string>
#include <vector>

namespace quarnlog {

/// The texts logged since the last clear, in order.
std::vector<std::string> lines();
void clear();

}  // namespace quarnlog
