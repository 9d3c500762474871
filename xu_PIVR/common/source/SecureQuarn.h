// The flash-store access object of the management controller.
#pragma once

/// Flash-store error code: one byte, thrown by value inside the flash-store
/// layer and by the rollback wrapper's constructor.
typedef unsigned char PIVRErrorCode;

class secureQuarn {
public:
    secureQuarn();
    /// Ends the session, releases the IPMI library, removes the udev rules and
    /// unloads the USB storage module when this object loaded it.
    virtual ~secureQuarn();

    /// Asks the controller for a cold power cycle (state flag 5); 0 when it
    /// accepted, -1 when it refused.
    int regPowerCycle();
};
