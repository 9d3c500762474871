// errno values by their symbolic names, as the simulators write them in
// their end states and read them in scenarios.
#pragma once

#include <string>

namespace simsupport {

/// The symbolic name of an errno value ("ENOENT"); the number for others.
std::string errnoName(int err);
/// The errno value of a symbolic name; 0 when unknown.
int errnoFromName(const std::string& name);

}  // namespace simsupport
