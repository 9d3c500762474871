// The fuzzer's bytes as what the simulated management controller does with
// one request, for the targets that send through the IPMI library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "SimIpmiController.h"

namespace fuzzsupport {

/// Selector of a reply: bits 0-1 the kind (0 this reply, 1 silent, 2 send
/// refused, 3 the controller's own answer), bit 2 a late reply to the
/// previous message first, bits 3-4 empty waits before it, bit 5 one failed
/// poll, bit 6 one failed receive. The bytes: completion code, then data.
inline ipmisim::Step ipmiStepOf(uint8_t selector, const std::string& bytes) {
    ipmisim::Reply reply;
    if (!bytes.empty()) {
        reply.completionCode = static_cast<uint8_t>(bytes[0]);
        reply.data.assign(bytes.begin() + 1, bytes.end());
    }
    ipmisim::Step step;
    switch (selector & 3) {
    case 0: step = ipmisim::Step::answer(reply.completionCode, reply.data); break;
    case 1: step = ipmisim::Step::silent(); break;
    case 2: step = ipmisim::Step::failSend(); break;
    default: break;
    }
    if (selector & 4) step.stale = reply;
    step.delayWaits = (selector >> 3) & 3;
    step.pollFailures = (selector >> 5) & 1;
    step.receiveFailures = (selector >> 6) & 1;
    return step;
}

}  // namespace fuzzsupport
