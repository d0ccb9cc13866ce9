// The accelerated pixel, intra and conversion slots against the portable ones at every processor
// level this machine runs, and the check that each level really installs them.
#include "simd_pixel_cases.h"
#include "primitives.h"

#include <gtest/gtest.h>

using namespace ovra;

TEST(SimdPixel, AcceleratedMatchesPortable)
{
    for (const std::string& mismatch : ovra_check::acceleratedMismatches(ovra_check::simdPixelCases()))
        ADD_FAILURE() << mismatch;
}

// Levels 5 and up replace these slots; a slot left portable would pass every comparison unchecked.
TEST(SimdPixel, LevelsFromSse41ReplaceTheSlots)
{
    if (instrset_detect() < 5)
        GTEST_SKIP() << "processor below SSE4.1";
    const EncoderPrimitives portable = ovra_check::portablePrimitives();
    for (int level = 5; level <= instrset_detect(); level++)
    {
        const EncoderPrimitives p = ovra_check::acceleratedPrimitives(level);
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_NE(p.intra_pred_dc, portable.intra_pred_dc);
        EXPECT_NE(p.intra_pred_planar, portable.intra_pred_planar);
        EXPECT_NE(p.blockcpy_pp, portable.blockcpy_pp);
        EXPECT_NE(p.blockcpy_ps, portable.blockcpy_ps);
        EXPECT_NE(p.blockcpy_sp, portable.blockcpy_sp);
        EXPECT_NE(p.blockcpy_sc, portable.blockcpy_sc);
        EXPECT_NE(p.pixelsub_sp, portable.pixelsub_sp);
        EXPECT_NE(p.pixeladd_ss, portable.pixeladd_ss);
        EXPECT_NE(p.pixeladd_pp, portable.pixeladd_pp);
        EXPECT_NE(p.pixeladd_ps, portable.pixeladd_ps);
        EXPECT_NE(p.addAvg, portable.addAvg);
        EXPECT_NE(p.cvt16to32, portable.cvt16to32);
        EXPECT_NE(p.cvt16to32_shl, portable.cvt16to32_shl);
        EXPECT_NE(p.cvt32to16, portable.cvt32to16);
        EXPECT_NE(p.cvt32to16_shr, portable.cvt32to16_shr);
        EXPECT_NE(p.dequant, portable.dequant);
        EXPECT_NE(p.quantZeroDist, portable.quantZeroDist);
        EXPECT_NE(p.countNonZero, portable.countNonZero);
        EXPECT_NE(p.anyAbove, portable.anyAbove);
        EXPECT_NE(p.frame_init_lowres_core, portable.frame_init_lowres_core);
        EXPECT_NE(p.scale1D_128to64, portable.scale1D_128to64);
        EXPECT_NE(p.scale2D_64to32, portable.scale2D_64to32);
        for (int i = 0; i < NUM_SQUARE_BLOCKS; i++)
            EXPECT_NE(p.transpose[i], portable.transpose[i]) << "transpose " << (4 << i);
    }
}

// The checker sees a DC prediction that skips its edge filter and a planar one off by one row.
TEST(SimdPixel, CheckerReportsWrongPredictions)
{
    const EncoderPrimitives portable = ovra_check::portablePrimitives();
    EncoderPrimitives faulty = portable;
    faulty.intra_pred_dc = [](pixel* above, pixel* left, pixel* dst, intptr_t stride, int size, int) {
        ovra_check::portablePrimitives().intra_pred_dc(above, left, dst, stride, size, 0);
    };
    faulty.intra_pred_planar = [](pixel* above, pixel* left, pixel* dst, intptr_t stride, int size) {
        ovra_check::portablePrimitives().intra_pred_planar(above, left + 1, dst, stride, size);
    };
    int caught = 0;
    for (const ovra_check::PrimitiveCase& c : ovra_check::simdPixelCases())
        if (c.name == "intra_pred_dc 8x8 filtered" || c.name == "intra_pred_planar 16x16")
        {
            EXPECT_NE(c.compare(portable, faulty), "") << c.name;
            caught++;
        }
    EXPECT_EQ(caught, 2);
}
