// Accessors over one caller's request record for the duration of a request.
#pragma once

#include "TRQIPMIDataTypes.h"

class CTRQIPMICommandData {
public:
    /// Borrows record: clears its 255 reply bytes and, when it names a
    /// configuration, that configuration's polling byte and status.
    explicit CTRQIPMICommandData(_TRQIPMICommandData* record);
    virtual ~CTRQIPMICommandData();

    unsigned GetPollInterval() const;
    void SetPollInterval(unsigned value);
    unsigned GetPollCount() const;
    void SetPollCount(unsigned value);
    unsigned GetRetryCount() const;
    void SetRetryCount(unsigned value);
    /// Milliseconds.
    unsigned GetRetryInterval() const;
    void SetRetryInterval(unsigned value);
    unsigned GetPollingByte() const;
    unsigned char GetPollingStatus() const;
    void SetPollingByteStatus(unsigned byte, unsigned char status);

    _TRQIPMIConfiguration* GetConfigurationData() const;
    void SetConfigurationData(_TRQIPMIConfiguration* configuration);

    /// Address of request byte 0 (network function).
    unsigned char* GetRequestBufferData();
    unsigned GetRequestBufferLength() const;
    /// Sets the length and, when data is not null, copies length bytes in;
    /// a length of 256 or more is refused (logged) and changes nothing.
    void SetRequestBufferData(unsigned char* data, unsigned length);

    /// Address of reply byte offset.
    unsigned char* GetResponseBufferData(unsigned offset = 0);
    unsigned GetResponseBufferLength() const;
    void SetResponseBufferLength(unsigned length);
    /// As SetRequestBufferData, for the reply.
    void SetResponseBufferData(unsigned char* data, unsigned length);

    /// True when the polling byte is not 0xFFFFFFFF.
    bool IsPollingRequired() const;

private:
    _TRQIPMICommandData* m_pData;
};
