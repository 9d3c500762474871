/*
 * Gives access to a request record that the caller owns. Reads and writes go straight through
 * m_pData, so the caller finds each change in its own record at once. The polling and retry
 * settings live one step further away, in the configuration the record points to, and their
 * accessors need that pointer to be set. Request and reply bytes sit in fixed buffers inside the
 * record, and both buffer setters share one length check.
 */
#include "CTRQIPMICommandData.h"

#include "TRQIPMILog.h"

#include <cstring>

namespace {

// Sets a buffer's length and, when data is given, its bytes; false (and
// nothing changed) when length does not fit.
bool fillBuffer(uint8_t* buffer, uint32_t& bufferLength, const unsigned char* data, unsigned length) {
    // The limit itself still fits: 255 bytes are taken and 256 are refused.
    if (length > TRQIPMI_MAX_BUFFER_LENGTH) return false;
    bufferLength = length;
    // memcpy needs separate areas, so data must not point into the same buffer.
    if (data != nullptr) std::memcpy(buffer, data, length);
    return true;
}

}  // namespace

// record must not be null. Its reply length and its request part stay as they came in.
CTRQIPMICommandData::CTRQIPMICommandData(_TRQIPMICommandData* record) : m_pData(record) {
    TRQIPMI_INFO("CTRQIPMICommandData::CTRQIPMICommandData() Entering");
    std::memset(m_pData->ResponseBufferData, 0, sizeof m_pData->ResponseBufferData);
    // A polling byte of 0 does not switch polling off: IsPollingRequired() returns true for it.
    if (m_pData->ConfigurationData != nullptr) SetPollingByteStatus(0, 0);
    TRQIPMI_INFO("CTRQIPMICommandData::CTRQIPMICommandData() Leaving");
}

CTRQIPMICommandData::~CTRQIPMICommandData() {
    TRQIPMI_INFO("CTRQIPMICommandData::~CTRQIPMICommandData() Entering");
}

unsigned CTRQIPMICommandData::GetPollInterval() const { return m_pData->ConfigurationData->PollingInterval; }
void CTRQIPMICommandData::SetPollInterval(unsigned value) { m_pData->ConfigurationData->PollingInterval = value; }
unsigned CTRQIPMICommandData::GetPollCount() const { return m_pData->ConfigurationData->PollingCount; }
void CTRQIPMICommandData::SetPollCount(unsigned value) { m_pData->ConfigurationData->PollingCount = value; }
unsigned CTRQIPMICommandData::GetRetryCount() const { return m_pData->ConfigurationData->RetryCount; }
void CTRQIPMICommandData::SetRetryCount(unsigned value) { m_pData->ConfigurationData->RetryCount = value; }
unsigned CTRQIPMICommandData::GetRetryInterval() const { return m_pData->ConfigurationData->RetryInterval; }
void CTRQIPMICommandData::SetRetryInterval(unsigned value) { m_pData->ConfigurationData->RetryInterval = value; }
unsigned CTRQIPMICommandData::GetPollingByte() const { return m_pData->ConfigurationData->PollingByte; }
unsigned char CTRQIPMICommandData::GetPollingStatus() const { return m_pData->ConfigurationData->PollingStatus; }

void CTRQIPMICommandData::SetPollingByteStatus(unsigned byte, unsigned char status) {
    m_pData->ConfigurationData->PollingByte = byte;
    m_pData->ConfigurationData->PollingStatus = status;
}

_TRQIPMIConfiguration* CTRQIPMICommandData::GetConfigurationData() const { return m_pData->ConfigurationData; }
// Only the pointer is swapped: nothing is freed or copied, and the new configuration keeps its
// polling byte and status, which the constructor would have cleared.
void CTRQIPMICommandData::SetConfigurationData(_TRQIPMIConfiguration* configuration) {
    m_pData->ConfigurationData = configuration;
}

unsigned char* CTRQIPMICommandData::GetRequestBufferData() { return m_pData->RequestBufferData; }
unsigned CTRQIPMICommandData::GetRequestBufferLength() const { return m_pData->RequestBufferLength; }

void CTRQIPMICommandData::SetRequestBufferData(unsigned char* data, unsigned length) {
    // A refusal is not returned, so a caller can notice it only in the log or by reading the
    // length back.
    if (!fillBuffer(m_pData->RequestBufferData, m_pData->RequestBufferLength, data, length))
        TRQIPMI_INFO("CTRQIPMICommandData::SetRequestBufferData(), Requested Buffer length is greater than Maximum Request length");
}

// offset has to stay inside the reply buffer, whose last byte is at 254.
unsigned char* CTRQIPMICommandData::GetResponseBufferData(unsigned offset) {
    return m_pData->ResponseBufferData + offset;
}
unsigned CTRQIPMICommandData::GetResponseBufferLength() const { return m_pData->ResponseBufferLength; }
void CTRQIPMICommandData::SetResponseBufferLength(unsigned length) { m_pData->ResponseBufferLength = length; }

void CTRQIPMICommandData::SetResponseBufferData(unsigned char* data, unsigned length) {
    if (!fillBuffer(m_pData->ResponseBufferData, m_pData->ResponseBufferLength, data, length))
        TRQIPMI_INFO("CTRQIPMICommandData::SetResponseBufferData(), Response length is greater than Maximum Buffer length");
}

bool CTRQIPMICommandData::IsPollingRequired() const {
    // 0xFFFFFFFF is the one value that means no polling.
    if (m_pData->ConfigurationData->PollingByte != 0xFFFFFFFFu) {
        TRQIPMI_INFO(" CTRQIPMICommandData::IsPollingRequired(), Polling is required ");
        return true;
    }
    TRQIPMI_INFO(" CTRQIPMICommandData::IsPollingRequired(), Polling is not required ");
    return false;
}
