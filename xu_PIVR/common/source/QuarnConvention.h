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

/// Nothing to do after a catch-all.
struct NothingAfter {
    void operator()() const {}
};

/// The catch-all of an operation that takes anything thrown, a raised code
/// included, as its failure: line is logged ("PIVR internal error" when
/// null), PIVR_INTERNALERROR is stored when storeInternal is set, then
/// afterwards() runs and failure is returned.
template <class Result, class Body, class Afterwards = NothingAfter>
Result failsOnAnyThrow(secureQuarn& store, const CLogSite& site, const char* line, bool storeInternal, Result failure,
                       Body body, Afterwards afterwards = Afterwards()) {
    try {
        return body();
    } catch (...) {
        logQuarnMsg(site, line != nullptr ? line : "PIVR internal error");
        if (storeInternal) store.storeErrorInfo(PIVR_INTERNALERROR);
        afterwards();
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

/// failsOnAnyThrow for the calling member function, the internal error
/// stored: QUARN_ANY_THROW_FAILS(line, failure, body[, afterwards]).
#define QUARN_ANY_THROW_FAILS(line, failure, ...) \
    failsOnAnyThrow(*this, QUARN_SITE, line, true, failure, __VA_ARGS__)
