// Library log lines of the IPMI library: each carries the calling function,
// source file and line.
#pragma once

#include "TRQString.h"

#if __has_include("TRQLogger.h")
#include "TRQLogger.h"
#define TRQIPMI_LOG(level, ...)                                                        \
    TRQLogger::Log(TRQString(__FUNCTION__, TRQString::TRQ_ENCODING_UTF8),              \
                   TRQString(__FILE__, TRQString::TRQ_ENCODING_UTF8), __LINE__, level, \
                   __VA_ARGS__)
#define TRQIPMI_INFO(...) TRQIPMI_LOG(TRQ_LOG_INFO, __VA_ARGS__)
#define TRQIPMI_ERROR(...) TRQIPMI_LOG(TRQ_LOG_ERROR, __VA_ARGS__)
#else
#define TRQIPMI_HAVE_NO_LOGGER 1
inline void trqipmiNoLog(const char*, ...) __attribute__((format(printf, 1, 2)));
inline void trqipmiNoLog(const char*, ...) {}
#define TRQIPMI_INFO(...) trqipmiNoLog(__VA_ARGS__)
#define TRQIPMI_ERROR(...) trqipmiNoLog(__VA_ARGS__)
#endif
