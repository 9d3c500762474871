// The controller's vendor command transport: the IPMI library facade, the
// two shared command records, the core sender with its completion-code
// rules, and the raw sender for requests that are no flash-store commands.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "OEMIPMIRequestType.h"
#include "TRQIPMIDataTypes.h"
#include "TRQIPMIInterfaceImpl.h"

/// The IPMI library facade; null while no library is started.
extern TRQIPMIInterfaceImpl* pTRQIPMILibHandle;
/// The record every flash-store request of the program goes through.
extern _TRQIPMICommandData IPMIReqBuf;
/// The status poll's own record.
extern _TRQIPMICommandData PollReqBuf;

/// Creates the facade and initialises it with the flash store's retry
/// configuration; returns the library's status (0 ready).
int InitTRQIPMILibrary();
/// Releases the calling thread's session and deletes the facade; 0.
int ReleaseTRQIPMILibrary();
/// One exchange of a prepared record through the facade, no resend; true
/// when the library returned 0 (the completion code is in the record).
bool ProcessIPMIReuestResponseUsingTRQIPMI(_TRQIPMICommandData* record);
/// The core sender: at most 10 attempts by the completion-code rules;
/// 0 success, 1 failure, 2 pending or still busy.
unsigned char ProcessQuarnIPMICommand(_TRQIPMICommandData* record);
/// Maps reply byte 2 to a result and logs it (0xFF waits 2 s, becomes 2).
unsigned char GetErrorCode(_TRQIPMICommandData* record);
/// Writes 0x30, command and sub-command and both lengths into the record and
/// sends it through the core sender; returns its result.
unsigned char OEMIPMIRequest(eOEMIPMIRequestType command, unsigned char sub, _TRQIPMICommandData* record,
                             unsigned short requestLength, unsigned short responseLength);
/// The raw sender: up to 10 exchanges 2 s apart until the library accepts
/// one; true when it did (the caller reads the completion code).
bool ProcessIPMICommand(_TRQIPMICommandData* record);
/// The debug name of a flash-store sub-command; empty for an unknown one.
std::string getIPMICommandName(unsigned char sub);
/// Clears the whole record and puts handle into request bytes 3 and 4, low
/// byte first.
void clearWithSessionHandle(_TRQIPMICommandData& record, uint16_t handle);
/// Clears IPMIReqBuf, fills it with the request bytes (network function
/// first) and sends it through the raw sender expecting responseLength reply
/// bytes; true when accepted.
bool sendRawRequest(std::initializer_list<uint8_t> request, uint32_t responseLength);
/// Sends [0x0B, type] through the raw sender; GetErrorCode's result, or 1
/// when it was not accepted.
unsigned char OEMIPMIRequestVarnikReset(eOEMIPMIRequestType type, _TRQIPMICommandData* record,
                                        unsigned short requestLength, unsigned short responseLength);
/// Sends the controller cold reset; 0 when accepted, else 1.
unsigned char rstVarnik();

/// Tests only: called with every record just before the facade exchanges it,
/// so tests count and see the exchanges the transport makes (the library may
/// send a request more than once on the wire). Returns the previous observer.
using QuarnExchangeObserver = std::function<void(const _TRQIPMICommandData& record)>;
QuarnExchangeObserver setQuarnExchangeObserver(QuarnExchangeObserver observer);
