// Times the forward path of TComTrQuant per block: transform with the plain quantizer, and with
// rate-distortion optimised quantization (sign hiding on, rates of one bit per bin).
// Usage: quant_bench
#include "TComTrQuant.h"
#include "ovra.h"
#include "primitives.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

using namespace ovra;

namespace {

// Repeats the forward path on one residual block, in batches of 64, for at least 0.05 s and
// returns the mean time. The levels are overwritten by each call, and their content is not looked
// at.
double nanosecondsPerBlock(TComTrQuant& trQuant, const TrQuantBlockInfo& info, std::vector<int16_t>& residual,
                           std::vector<int32_t>& levels, uint32_t n)
{
    using clock = std::chrono::steady_clock;
    int32_t lastPos;
    uint32_t sink = 0;
    long calls = 0;
    const auto start = clock::now();
    double elapsed = 0;
    do
    {
        for (int i = 0; i < 64; i++, calls++)
            sink += trQuant.transformNxN(info, residual.data(), n, levels.data(), n, n, TT_LUMA, &lastPos, false);
        elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < 0.05);
    // Testing the sum makes the results count as used, so the calls cannot be optimised away. It
    // is unsigned, so its wrap-around is well defined.
    if (sink == 0xFFFFFFFFu)
        printf(" ");
    return elapsed * 1e9 / (double)calls;
}

} // namespace

int main()
{
    ovra_param_t param;
    ovra_param_default(&param);
    param.logLevel = OVRA_LOG_NONE;
    ovra_setup_primitives(&param, 0);
    auto trQuant = std::make_unique<TComTrQuant>();
    // Fills the whole rate table as a flat array of 32-bit integers, which requires the struct to
    // hold nothing else. 1 << 15 stands for one bit, so rates have 15 fractional bits.
    int32_t* rates = reinterpret_cast<int32_t*>(&trQuant->m_estBits);
    std::fill(rates, rates + sizeof(trQuant->m_estBits) / sizeof(int32_t), 1 << 15);

    // The fixed seed repeats the same residuals from run to run, which keeps timings comparable.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> value(-40, 40);
    TrQuantBlockInfo info = {};
    info.intra = true;
    info.intraSlice = true;
    info.signHiding = true;

    printf("%-8s %4s %14s %14s\n", "size", "qp", "plain ns", "rdoq ns");
    for (uint32_t n : { 4u, 8u, 16u, 32u })
        for (int qp : { 22, 37 })
        {
            // Each size and QP draws a new block, but the plain and the optimised quantizer below
            // are timed on the same one.
            std::vector<int16_t> residual(n * n);
            for (int16_t& r : residual)
                r = (int16_t)value(rng);
            std::vector<int32_t> levels(n * n);
            trQuant->setQPforQuant(qp, TT_LUMA, 0, 0);
            // Lambda doubles every 3 QP steps: about 5.7 at QP 22 and about 184 at QP 37.
            trQuant->setLambda(0.57 * std::pow(2.0, (qp - 12) / 3.0));
            // The two flags select the quantizer: both off for the plain run, both on for the
            // optimised one. QP and lambda are set once, ahead of both runs.
            trQuant->init(32, false, false);
            const double plain = nanosecondsPerBlock(*trQuant, info, residual, levels, n);
            trQuant->init(32, true, true);
            const double rdoq = nanosecondsPerBlock(*trQuant, info, residual, levels, n);
            printf("%ux%-5u %4d %14.1f %14.1f\n", n, n, qp, plain, rdoq);
        }
    return 0;
}
