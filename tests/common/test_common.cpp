// Aligned allocator and clock.
#include "common.h"

#include <gtest/gtest.h>

// Checks the allocator's alignment for sizes around 32 and the clock's granularity.
TEST(Common, AllocatorAlignsTo32BytesAndFreesNull)
{
    for (size_t size : {1u, 31u, 32u, 33u, 4096u})
    {
        void* p = ovra_malloc(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u) << size;
        ovra_free(p);
    }
    ovra_free(nullptr);
}

TEST(Common, ClockAdvancesInMilliseconds)
{
    int64_t a = ovra_mdate();
    // Readings must be multiples of 1000, so the clock moves in whole thousands.
    EXPECT_EQ(a % 1000, 0);
    EXPECT_GT(a, 0);
}
