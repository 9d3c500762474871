/*
 * Keeps a time as unsigned seconds in which 0 stands for no time, and converts to and from local
 * wall-clock fields. The multi-field SetTime goes through text, strptime and mktime; the reading
 * side goes through toLocal, whose failure makes the multi-field GetTime and the two string
 * methods return false.
 */
#include "TRQTime.h"

#include <time.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "OsServices.h"

TRQTime::TRQTime() : mTime(0) {}

TRQTime::TRQTime(unsigned long long seconds) : mTime(seconds) {}

TRQTime::TRQTime(const TRQTime& other) : mTime(other.mTime) {}

TRQTime& TRQTime::operator=(const TRQTime& other) {
    mTime = other.mTime;
    return *this;
}

TRQTime::~TRQTime() = default;

TRQTime TRQTime::CurrentTime() {
    const time_t now = os::clock().now();
    // A clock value of 0 or below becomes 0, which reads as no time set; a negative one cast
    // directly would be a huge count.
    return TRQTime(now > 0 ? static_cast<unsigned long long>(now) : 0);
}

bool TRQTime::SetTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59)
        return false;
    char text[96];
    std::snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d", year, month, day, hour, minute, second);
    struct tm fields;
    // strptime fills just the fields its format names, and mktime reads more than those.
    std::memset(&fields, 0, sizeof fields);
    const char* end = strptime(text, "%Y-%m-%d %H:%M:%S", &fields);
    if (end == nullptr || *end != '\0') return false;
    // The fields are wall-clock time; let the zone decide on daylight saving.
    fields.tm_isdst = -1;
    // mktime carries surplus days onward: 31 February 2023 becomes 3 March.
    const time_t seconds = mktime(&fields);
    // Before 1970 (or a failed conversion, -1) has no place in an unsigned
    // count of seconds; 0 would read as "not set".
    if (seconds <= 0) return false;
    mTime = static_cast<unsigned long long>(seconds);
    return true;
}

bool TRQTime::toLocal(struct tm& local) const {
    // A count above the range of time_t would change its value in the cast below.
    if (mTime == 0 || mTime > static_cast<unsigned long long>(std::numeric_limits<time_t>::max())) return false;
    const time_t seconds = static_cast<time_t>(mTime);
    return localtime_r(&seconds, &local) != nullptr;
}

bool TRQTime::GetTime(int* year, int* month, int* day, int* hour, int* minute, int* second, int* weekday) const {
    struct tm local;
    if (!toLocal(local)) return false;
    // struct tm counts years from 1900, months from 0 and weekdays from Sunday as 0.
    if (year != nullptr) *year = local.tm_year + 1900;
    if (month != nullptr) *month = local.tm_mon + 1;
    if (day != nullptr) *day = local.tm_mday;
    if (hour != nullptr) *hour = local.tm_hour;
    if (minute != nullptr) *minute = local.tm_min;
    if (second != nullptr) *second = local.tm_sec;
    if (weekday != nullptr) *weekday = local.tm_wday + 1;
    return true;
}

bool TRQTime::DateToString(TRQString& text, bool shortForm) const {
    text.clear();
    struct tm local;
    if (!toLocal(local)) return false;
    char buffer[100];
    if (shortForm)
        std::snprintf(buffer, sizeof buffer, "%d/%d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    else if (strftime(buffer, sizeof buffer, "%A, %B %d, %G", &local) == 0)
        buffer[0] = '\0';
    text = TRQString(buffer, TRQString::TRQ_ENCODING_UTF8);
    return true;
}

bool TRQTime::TimeToString(TRQString& text) const {
    text.clear();
    struct tm local;
    if (!toLocal(local)) return false;
    char buffer[100];
    // In the C locale 00:05 gives 12:05AM and 13:07 gives 01:07PM. On a result of 0 strftime
    // leaves the buffer contents unspecified, so it is made an empty string.
    if (strftime(buffer, sizeof buffer, "%I:%M%p", &local) == 0) buffer[0] = '\0';
    text = TRQString(buffer, TRQString::TRQ_ENCODING_UTF8);
    return true;
}
