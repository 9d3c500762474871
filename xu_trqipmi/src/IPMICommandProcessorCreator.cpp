/*
 * Builds an IPMIProcessor and opens its device, passing ownership to the caller; when no device
 * opens, the object is deleted and null returned.
 */
#include "IPMICommandProcessorCreator.h"

#include "IPMIProcessor.h"
#include "TRQIPMILog.h"

IIPMICommandProcessor* IPMICommandProcessorCreator::Create() {
    TRQIPMI_INFO("IPMICommandProcessorCreator::Create() Entering");
    IPMIProcessor* processor = new IPMIProcessor();
    if (processor->Initialize() != TRQIPMI_STATUS_SUCCESS) {
        delete processor;
        processor = nullptr;
    }
    TRQIPMI_INFO("IPMICommandProcessorCreator::Create() Leaving");
    return processor;
}
