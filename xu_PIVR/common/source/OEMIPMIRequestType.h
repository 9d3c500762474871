// The command byte after network function 0x30 of the controller's vendor
// requests.
#pragma once

enum eOEMIPMIRequestType {
    QUARN_COMMAND = 0xA2,           ///< flash-store command; its sub-command follows
    GET_QUARN_TYPE = 0xAD,
    GET_QUARN_ACCESS_STATE = 0xAE,
    GET_VARNIK_INFO = 0xBF,
};
