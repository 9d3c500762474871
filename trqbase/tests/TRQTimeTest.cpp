#include "TRQTime.h"

#include <gtest/gtest.h>

#include "TrqTestSupport.h"

namespace {

// A failed conversion is recorded here and the text returned anyway, so the caller's comparison
// still runs.
std::string DateOf(unsigned long long seconds, bool shortForm) {
    TRQString text;
    EXPECT_TRUE(TRQTime(seconds).DateToString(text, shortForm));
    return text.GetUTF8String();
}

std::string ClockOf(unsigned long long seconds) {
    TRQString text;
    EXPECT_TRUE(TRQTime(seconds).TimeToString(text));
    return text.GetUTF8String();
}

class TRQTimeUtc : public testing::Test {
protected:
    // Built anew with the fixture for each test and destroyed after it, which restores the earlier
    // zone.
    trqtest::ZoneGuard zone{"UTC0"};
};

TEST_F(TRQTimeUtc, SetTimeFromFieldsRollsDayIntoNextMonth) {
    TRQTime time;
    // The day is checked only against 1 to 31, not against the month. February 2021 has 28 days,
    // so day 30 becomes 2 March.
    EXPECT_TRUE(time.SetTime(2021, 2, 30, 0, 0, 0));
    EXPECT_EQ(time.GetTime(), 1614643200ULL);  // 2021-03-02 00:00
    EXPECT_TRUE(time.SetTime(1970, 1, 1, 0, 0, 1));
    EXPECT_EQ(time.GetTime(), 1ULL);
}

TEST_F(TRQTimeUtc, SetTimeRefusesFieldsOutOfRangeAndTimesBefore1970) {
    // The last row is a valid date whose value would be 0, the unset time; one second later is
    // accepted.
    const int refused[][6] = {
        {1600, 1, 1, 0, 0, 0}, {2021, 13, 1, 0, 0, 0}, {2021, 0, 1, 0, 0, 0},  {2021, 1, 0, 0, 0, 0},
        {2021, 1, 32, 0, 0, 0}, {2021, 1, 1, 24, 0, 0}, {2021, 1, 1, -1, 0, 0}, {2021, 1, 1, 0, 60, 0},
        {2021, 1, 1, 0, 0, 60}, {2021, 1, 1, 0, 0, -1}, {1969, 12, 31, 23, 59, 59}, {1601, 1, 1, 0, 0, 0},
        {1970, 1, 1, 0, 0, 0},
    };
    for (const auto& f : refused) {
        // Starting from 42 shows that a refused call leaves the earlier time in place.
        TRQTime time(42);
        EXPECT_FALSE(time.SetTime(f[0], f[1], f[2], f[3], f[4], f[5])) << f[0] << "-" << f[1] << "-" << f[2];
        EXPECT_EQ(time.GetTime(), 42ULL);
    }
}

TEST_F(TRQTimeUtc, TextForms) {
    EXPECT_EQ(DateOf(1767182400, true), "12/31/2025");
    EXPECT_EQ(DateOf(1767625620, true), "1/5/2026");
    EXPECT_EQ(DateOf(1767625620, false), "Monday, January 05, 2026");
    // The long form takes the week-based year: Monday 30 December 2024 is in
    // the first week of 2025.
    EXPECT_EQ(DateOf(1735517100, false), "Monday, December 30, 2025");
    EXPECT_EQ(ClockOf(1767625620), "03:07PM");
    EXPECT_EQ(ClockOf(1735517100), "12:05AM");

    // Old content shows that a failed conversion empties the text instead of leaving it.
    TRQString text = TRQString("stale", TRQString::TRQ_ENCODING_UTF8);
    EXPECT_FALSE(TRQTime().DateToString(text, true));
    EXPECT_TRUE(text.empty());
    text = TRQString("stale", TRQString::TRQ_ENCODING_UTF8);
    EXPECT_FALSE(TRQTime().TimeToString(text));
    EXPECT_TRUE(text.empty());
}

TEST_F(TRQTimeUtc, GetTimeFieldsAndWeekday) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, weekday = 0;
    ASSERT_TRUE(TRQTime(1767520800).GetTime(&year, &month, &day, &hour, &minute, &second, &weekday));
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(month, 1);
    EXPECT_EQ(day, 4);
    EXPECT_EQ(hour, 10);
    EXPECT_EQ(minute, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(weekday, 1);  // Sunday
    // Null pointers mark fields the caller does not want. Weekdays count from 1 for Sunday to 7
    // for Saturday.
    ASSERT_TRUE(TRQTime(1767434400).GetTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &weekday));
    EXPECT_EQ(weekday, 7);  // Saturday
    year = -1;
    EXPECT_FALSE(TRQTime().GetTime(&year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(year, -1);
}

TEST(TRQTime, LocalZoneAppliesBothWays) {
    // In a TZ rule the sign is reversed: CET-1 is one hour ahead of UTC. Local midnight in winter
    // is thus 3600 seconds earlier in UTC, and noon in July 7200.
    trqtest::ZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    TRQTime time;
    ASSERT_TRUE(time.SetTime(2021, 2, 30, 0, 0, 0));
    EXPECT_EQ(time.GetTime(), 1614643200ULL - 3600);
    ASSERT_TRUE(time.SetTime(2021, 7, 1, 12, 0, 0));  // summer time
    EXPECT_EQ(time.GetTime(), 1625140800ULL - 7200);
    EXPECT_EQ(ClockOf(time.GetTime()), "12:00PM");
    EXPECT_EQ(DateOf(1767225599, true), "1/1/2026");  // 23:59:59 UTC on 31 December
}

TEST(TRQTime, ComparisonsAreUnsignedAndCurrentTimeReadsTheClock) {
    const TRQTime latest(~0ULL), one(1), unset;
    EXPECT_TRUE(latest > one);
    EXPECT_TRUE(one < latest);
    EXPECT_TRUE(unset < one);
    EXPECT_TRUE(one == TRQTime(1));
    EXPECT_TRUE(one != unset);
    EXPECT_TRUE(one.Equals(TRQTime(one)));
    EXPECT_FALSE(unset.IsValid());
    EXPECT_TRUE(one.IsValid());
    TRQString text;
    EXPECT_FALSE(latest.DateToString(text, true));  // beyond what the system converts

    testsupport::FakeClock clock{1767625620};
    testsupport::ClockSeam clockSeam{&clock};
    EXPECT_EQ(TRQTime::CurrentTime().GetTime(), 1767625620ULL);
}

}  // namespace
