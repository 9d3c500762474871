// The error convention of the flash-store operations: an operation raises
// its PIVRErrorCode inside itself, catches it, stores it as the last error
// and answers with its failure value; any other exception is logged as
// "PIVR internal error" and stored as PIVR_INTERNALERROR.
#pragma once

#include "QuarnLog.h"
#include "SecureQuarn.h"

/// Runs body under the convention; failedLine, when not null, is logged for
/// a raised code and for any other exception. Codes the operation passes on
/// to its caller must be rethrown by body's caller, not raised in body.
template <class Result, class Body>
Result underConvention(secureQuarn& store, const CLogSite& site, const char* failedLine, Result failure, Body body) {
    try {
        return body();
    } catch (PIVRErrorCode code) {
        store.storeErrorInfo(code);
        if (failedLine != nullptr) logQuarnMsg(site, failedLine);
    } catch (...) {
        if (failedLine != nullptr) logQuarnMsg(site, failedLine);
        logQuarnMsg(site, "PIVR internal error");
        store.storeErrorInfo(PIVR_INTERNALERROR);
    }
    return failure;
}

/// Inside an operation's handler of a raised code: a disk-encryption policy
/// blocking USB storage (70) is logged under the caller's site and thrown on
/// to the caller; any other code is left to the handler.
inline void passOnUsbPolicy(PIVRErrorCode code, const CLogSite& site) {
    if (code != PIVR_USBPOLICYBLOCKED) return;
    logQuarnMsg(site, "BitLocker Policy Detected for USB");
    throw code;
}

/// underConvention for the calling member function, with its file's kSource.
#define QUARN_GUARDED(failedLine, failure, body) underConvention(*this, QUARN_SITE, failedLine, failure, body)
