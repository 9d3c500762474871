// The command processor over the Linux OpenIPMI device: requests go to the
// controller's system interface and replies are matched by message id.
#pragma once

#include "IIPMICommandProcessor.h"

#include <atomic>
#include <cstdint>

/// Message id counter shared by every processor of the process; starts at 1.
extern std::atomic<uint32_t> gnMsgID;

/// Pauses ms milliseconds.
void sleep_in_ms(unsigned long long ms);

class IPMIProcessor : public IIPMICommandProcessor {
public:
    IPMIProcessor();
    virtual ~IPMIProcessor();

    /// Opens the first device node that opens, up to 5 passes: 0, or 0x140.
    unsigned Initialize() override;
    /// Sends, and resends while the completion code asks for it: 0 when a
    /// reply arrived (its code may be non-zero), 0x140 on a transport failure.
    unsigned ExecuteCommand(CTRQIPMICommandData& command) override;
    /// One send and its receive attempts: 0 or 0x140.
    unsigned Process(CTRQIPMICommandData& command);
    /// Closes the device when open.
    void Release();
    /// Writes the hexadecimal dump of the request and reply to the library log.
    void LogIPMIResponse(CTRQIPMICommandData& command);

private:
    int m_fd;  // 0 not open; -1 when every open failed

};
