// A point in time of the TRQ base types: seconds since 1970-01-01 00:00 UTC,
// 0 meaning that no time is set.
#pragma once

#include "TRQString.h"

class TRQTime {
public:
    TRQTime();
    explicit TRQTime(unsigned long long seconds);
    TRQTime(const TRQTime& other);
    TRQTime& operator=(const TRQTime& other);
    virtual ~TRQTime();

    bool operator==(const TRQTime& other) const { return mTime == other.mTime; }
    bool operator!=(const TRQTime& other) const { return mTime != other.mTime; }
    bool operator<(const TRQTime& other) const { return mTime < other.mTime; }
    bool operator>(const TRQTime& other) const { return mTime > other.mTime; }
    bool Equals(const TRQTime& other) const { return mTime == other.mTime; }

    /// Now, from the system clock.
    static TRQTime CurrentTime();

    void SetTime(unsigned long long seconds) { mTime = seconds; }
    unsigned long long GetTime() const { return mTime; }
    /// Local wall-clock fields (a day past the end of its month runs into the
    /// next month); false, time unchanged, for fields out of range or a
    /// moment before 1970.
    bool SetTime(int year, int month, int day, int hour, int minute, int second);
    /// The local-time fields through each non-null pointer (weekday 1 for
    /// Sunday to 7 for Saturday); false, writing nothing, when no time is set.
    bool GetTime(int* year, int* month, int* day, int* hour, int* minute, int* second, int* weekday) const;
    bool IsValid() const { return mTime != 0; }

    /// Short form month/day/year without leading zeros, else
    /// "%A, %B %d, %G"; false (text empty) when no time is set.
    bool DateToString(TRQString& text, bool shortForm) const;
    /// "%I:%M%p"; false (text empty) when no time is set.
    bool TimeToString(TRQString& text) const;

private:
    /// Local broken-down time of mTime; false when no time is set or it
    /// cannot be converted.
    bool toLocal(struct tm& local) const;

    unsigned long long mTime;
};
