// The error convention of the flash-store operations: an operation raises
// its PIVRErrorCode inside itself, catches it, stores it as the last error
// and answers with its failure value; any other exception is logged as
// "PIVR internal error" and stored as PIVR_INTERNALERROR.
#pragma once

#include "QuarnLog.h"
#include "SecureQuarn.h"

/// An operation that does nothing more after a raised code.
struct NoFollowUp {
    void operator()(PIVRErrorCode) const {}
};

/// Runs body under the convention; failedLine, when not null, is logged for
/// a raised code and for any other exception. After a raised code was
/// stored and logged, followUp(code) does the operation's clean-up; a code
/// the operation passes on to its caller is thrown on from there
/// (passOnUsbPolicy), never from body.
template <class Result, class Body, class FollowUp = NoFollowUp>
Result underConvention(secureQuarn& store, const CLogSite& site, const char* failedLine, Result failure, Body body,
                       FollowUp followUp = FollowUp()) {
    try {
        return body();
    } catch (PIVRErrorCode code) {
        store.storeErrorInfo(code);
        if (failedLine != nullptr) logQuarnMsg(site, failedLine);
        followUp(code);
    } catch (...) {
        if (failedLine != nullptr) logQuarnMsg(site, failedLine);
        logQuarnMsg(site, "PIVR internal error");
        store.storeErrorInfo(PIVR_INTERNALERROR);
    }
    return failure;
}

/// Inside an operation's follow-up of a raised code: a disk-encryption policy
/// blocking USB storage (70) is logged under the caller's site and thrown on
/// to the caller; any other code is left to the rest of the follow-up.
inline void passOnUsbPolicy(PIVRErrorCode code, const CLogSite& site) {
    if (code != PIVR_USBPOLICYBLOCKED) return;
    logQuarnMsg(site, "BitLocker Policy Detected for USB");
    throw code;
}

/// underConvention for the calling member function, with its file's kSource:
/// QUARN_GUARDED(failedLine, failure, body[, followUp]).
#define QUARN_GUARDED(failedLine, failure, ...) underConvention(*this, QUARN_SITE, failedLine, failure, __VA_ARGS__)
