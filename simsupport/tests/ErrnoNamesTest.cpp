/*
 * Checks that the two lookups undo each other for a range of listed values, and that unlisted
 * input falls back to the decimal number or to 0.
 */
#include "ErrnoNames.h"

#include <gtest/gtest.h>

#include <cerrno>

using simsupport::errnoFromName;
using simsupport::errnoName;

TEST(ErrnoNames, AKnownValueIsNamedAndTheNameGivesItBack) {
    for (int err : {EPERM, ENOENT, EIO, EBUSY, ENODEV, EINVAL, ENOTTY, ENOSPC, ETIMEDOUT, EOPNOTSUPP}) {
        SCOPED_TRACE(err);
        EXPECT_EQ(errnoName(err)[0], 'E');
        EXPECT_EQ(errnoFromName(errnoName(err)), err);
    }
    EXPECT_EQ(errnoName(EIO), "EIO");
    EXPECT_EQ(errnoFromName("ETIMEDOUT"), ETIMEDOUT);
}

TEST(ErrnoNames, AnUnknownValueIsItsNumberAndAnUnknownNameIsZero) {
    EXPECT_EQ(errnoName(0), "0");
    EXPECT_EQ(errnoName(9999), "9999");
    EXPECT_EQ(errnoFromName("EWHATEVER"), 0);
    // Names are compared exactly, so the lower-case spelling counts as unknown.
    EXPECT_EQ(errnoFromName("eio"), 0);
    EXPECT_EQ(errnoFromName(""), 0);
}
