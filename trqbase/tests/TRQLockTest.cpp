/*
 * Four threads each add 10000 to a plain long under one shared TRQLock; an update lost between
 * threads would leave the total below 40000.
 */
#include "TRQLock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(TRQLock, SerialisesThreads) {
    TRQLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EXPECT_TRUE(lock.Lock());
                ++counter;
                EXPECT_TRUE(lock.Unlock());
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 40000);
}

}  // namespace
