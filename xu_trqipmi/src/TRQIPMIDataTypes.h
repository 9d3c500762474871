// The records through which callers hand requests to the IPMI library, and
// the library's result codes.
#pragma once

#include <cstdint>

/// Largest request or reply, network function and command included.
const unsigned TRQIPMI_MAX_BUFFER_LENGTH = 255;

/// Result codes of the library (unsigned 32-bit; every value but 0 is a failure).
const unsigned TRQIPMI_STATUS_SUCCESS = 0;
const unsigned TRQIPMI_STATUS_DRIVER_NOT_LOADED = 1;   ///< all kernel modules missing, none loaded
const unsigned TRQIPMI_STATUS_NO_SESSION = 0x101;      ///< no device for the session, or a bad record
const unsigned TRQIPMI_STATUS_TRANSPORT_FAILURE = 0x140;

/// Retry configuration of the library.
struct _TRQIPMIConfiguration {
    uint32_t PollingInterval;
    uint32_t PollingCount;
    uint32_t RetryCount;
    uint32_t RetryInterval;   ///< milliseconds
    uint32_t PollingByte;     ///< 0xFFFFFFFF: no polling required
    uint8_t PollingStatus;
};

/// One request and its reply, owned by the caller.
struct _TRQIPMICommandData {
    _TRQIPMIConfiguration* ConfigurationData;  ///< null: the session's configuration
    uint32_t RequestBufferLength;              ///< network function and command included
    uint32_t ResponseBufferLength;             ///< after a reply: data bytes + 2
    uint8_t RequestBufferData[TRQIPMI_MAX_BUFFER_LENGTH];   ///< netfn, cmd, data
    uint8_t ResponseBufferData[TRQIPMI_MAX_BUFFER_LENGTH];  ///< netfn, cmd, completion code, data
};
