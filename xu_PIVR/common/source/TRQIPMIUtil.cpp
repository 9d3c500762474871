#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "StopSignals.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/TRQIPMIUtil";

// The flash store's retry configuration: polling 60/5, 5 retries 50 ms apart.
const _TRQIPMIConfiguration kRetryConfiguration = {60, 5, 5, 50, 0, 0};

QuarnExchangeObserver& exchangeObserver() {
    // Built on first use, so it does not depend on the initialization order of other globals.
    static QuarnExchangeObserver observer;
    return observer;
}
}  // namespace

TRQIPMIInterfaceImpl* pTRQIPMILibHandle = nullptr;

int InitTRQIPMILibrary() {
    pTRQIPMILibHandle = new TRQIPMIInterfaceImpl();
    unsigned status = pTRQIPMILibHandle->Initialize(&kRetryConfiguration);
    QUARN_LOG(status == 0 ? "Intialization of TRQ IPMI Library successful" : "Intialization of TRQ IPMI Library failed");
    return static_cast<int>(status);
}

int ReleaseTRQIPMILibrary() {
    if (pTRQIPMILibHandle != nullptr) {
        pTRQIPMILibHandle->Release();
        delete pTRQIPMILibHandle;
        // Makes a second release do nothing.
        pTRQIPMILibHandle = nullptr;
    }
    return 0;
}

bool ProcessIPMIReuestResponseUsingTRQIPMI(_TRQIPMICommandData* record) {
    if (pTRQIPMILibHandle == nullptr || record == nullptr) return false;
    // Every controller exchange of the step: a stop signal ends the step here.
    stopsignals::checkpoint();
    if (exchangeObserver()) exchangeObserver()(*record);
    return pTRQIPMILibHandle->IPMIRequest(record) == 0;
}

QuarnExchangeObserver setQuarnExchangeObserver(QuarnExchangeObserver observer) {
    QuarnExchangeObserver previous = std::move(exchangeObserver());
    exchangeObserver() = std::move(observer);
    // Lets the caller put the earlier observer back.
    return previous;
}
