// The commands the direct back end sends while it looks at one VORL
// controller (its pages, its own Identify and the drives in its two slots)
// and one drive on a root port, shared by the fuzz target and its seed
// generator so that the recorded replies come in the order they are asked.
#pragma once

#include "NVMEVORLLinuxAdapter.h"

namespace fuzzsupport {

/// Sends the whole sequence; aborts when a descriptor text is left
/// without its terminating zero.
void runNvmeSequence(NVMEVORLLinuxAdapter& adapter);

}  // namespace fuzzsupport
