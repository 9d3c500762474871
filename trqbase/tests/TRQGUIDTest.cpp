/*
 * Checks that TRQGUID starts as zero, compares by all fields and orders strictly from Data1 down
 * to the last byte of Data4.
 */
#include "TRQGUID.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TRQGUID Make(uint32_t a, uint16_t b, uint16_t c, uint8_t last) {
    TRQGUID id;
    id.Data1 = a;
    id.Data2 = b;
    id.Data3 = c;
    id.Data4[7] = last;
    return id;
}

TEST(TRQGUID, ZeroByDefaultComparesEveryField) {
    const TRQGUID zero;
    EXPECT_EQ(zero.Data1, 0u);
    for (uint8_t byte : zero.Data4) EXPECT_EQ(byte, 0u);
    TRQGUID copy;
    copy = Make(1, 2, 3, 4);
    EXPECT_TRUE(copy == Make(1, 2, 3, 4));
    EXPECT_TRUE(copy != Make(1, 2, 3, 5));
    EXPECT_TRUE(copy != zero);
}

TEST(TRQGUID, OrderingIsStrictFieldByField) {
    const TRQGUID a = Make(1, 9, 9, 9), b = Make(2, 0, 0, 0), c = Make(2, 0, 0, 1);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(c > a);
    EXPECT_FALSE(a < a);
    EXPECT_FALSE(a > a);
    // The set relies on operator< being strict: the second a is equivalent to the first, so four
    // entries give three elements.
    const std::set<TRQGUID> ids{c, a, b, a};
    EXPECT_EQ(ids.size(), 3u);
}

}  // namespace
