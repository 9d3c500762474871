// Library log lines of the IPMI library at its two levels.
#pragma once

#include "TRQLogger.h"

#define TRQIPMI_INFO(...) TRQLOG(TRQ_LOG_INFO, __VA_ARGS__)
#define TRQIPMI_ERROR(...) TRQLOG(TRQ_LOG_ERROR, __VA_ARGS__)
