// Result documents, and their fixed pieces, as the tests expect them byte for byte.
#pragma once

#include <string>

namespace expected {

const std::string kInvHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XRBInventory lang=\"en\">";
const std::string kInvTail = "</XRBInventory>";
const std::string kInvEmpty = kInvHead + kInvTail;
const std::string kUpdHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XRBExecution lang=\"en\">";
const std::string kUpdTail = "</XRBExecution>";
const std::string kNotFound =
    kUpdHead + "<SPStatus result = \"false\" ><Message id=\"1\" >Device not found</Message></SPStatus>" + kUpdTail;
const std::string kPayloadError =
    kUpdHead +
    "<SPStatus result = \"false\" ><Message id=\"0\" >Payload directory is not proper.</Message></SPStatus>" +
    kUpdTail;

}  // namespace expected
