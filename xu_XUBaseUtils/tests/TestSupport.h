// Child processes for tests of process-wide state: the debug log and the
// working directory.
#pragma once

#include <functional>
#include <string>

#include "ScratchDir.h"

namespace testsupport {

/// Runs body in a forked child whose working directory is dir, so that
/// process-wide state (the debug log, libxml2 settings) stays out of the
/// test process. The child's clock is fixed (see kLogStamp, in UTC).
/// Returns the child's exit code: 0 when body returned.
int runInChild(const std::string& dir, const std::function<void()>& body);

/// Inside a child: ends it with `code` when a check fails.
void require(bool ok, int code);

/// Runs body in a child with the debug log opened as "test.log" in a
/// scratch directory; returns the log's text ("<child failed>" when the
/// child did not end normally).
std::string logOf(const std::function<void()>& body);

/// The log time stamp of the child's clock: 2024-03-05 06:07:08 UTC.
extern const char* const kLogStamp;

}  // namespace testsupport
