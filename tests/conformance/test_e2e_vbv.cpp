// The rate cap: a buffer checker of its own reads the stream alone (the bytes of each access unit,
// start codes included; the HRD parameters of the SPS's VUI; the buffering-period and
// picture-timing SEI) and runs the decoder's buffer as those timings define it: when each access
// unit may start to arrive, when it has arrived at the signalled rate and when it leaves. The
// capped streams decode exactly, never run the buffer dry, output one picture per clock tick and
// keep every one-second window within 5 % of the cap; the same encodes without the cap, put
// through the same buffer, run it dry.
#include "../encoder/HeaderParser.h"
#include "ConformanceRunner.h"
#include "NalUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

// One access unit as the buffer sees it.
struct AccessUnitTiming
{
    double bits = 0;
    bool period = false;               // carries a buffering period
    uint32_t initialDelay = 0;         // 90 kHz ticks (of its period)
    uint32_t initialOffset = 0;
    uint32_t removalDelayMinus1 = 0;   // clock ticks after the period's first unit
    uint32_t outputDelay = 0;          // clock ticks after its removal
    bool timed = false;                // had a picture timing
};

struct HrdStream
{
    bool present = false;
    double bitRate = 0;  // bits per second
    double cpbSize = 0;  // bits
    double tick = 0;     // seconds per clock tick
    bool cbr = true;
    std::vector<AccessUnitTiming> units;
};

void readSeiMessages(const std::vector<uint8_t>& rbsp, const Fields& sps, AccessUnitTiming& unit)
{
    ::BitReader r(rbsp);
    auto byteCoded = [&r]
    {
        uint32_t value = 0, b;
        while ((b = r.u(8)) == 0xFF)
            value += 255;
        return value + b;
    };
    const int initialLength = (int)sps.at("initial_cpb_removal_delay_length_minus1") + 1;
    const int removalLength = (int)sps.at("au_cpb_removal_delay_length_minus1") + 1;
    const int outputLength = (int)sps.at("dpb_output_delay_length_minus1") + 1;
    while (r.size() - r.position() > 8)  // more than the trailing byte
    {
        const uint32_t type = byteCoded();
        const uint32_t size = byteCoded();
        const size_t end = r.position() + 8 * size;
        if (type == 0)
        {
            r.ue();  // bp_seq_parameter_set_id
            const bool irapParams = r.u(1);
            if (irapParams)
                r.u(removalLength), r.u(outputLength);
            r.u(1);  // concatenation_flag
            r.u(removalLength);
            unit.period = true;
            unit.initialDelay = r.u(initialLength);
            unit.initialOffset = r.u(initialLength);
        }
        else if (type == 1)
        {
            unit.timed = true;
            unit.removalDelayMinus1 = r.u(removalLength);
            unit.outputDelay = r.u(outputLength);
        }
        while (r.position() < end)
            r.u(1);
    }
}

// The access units in decoding order: a picture's slice with the units before it since the
// previous picture, and the suffix units after it; the HRD of the (last) SPS.
HrdStream readHrdStream(const std::vector<uint8_t>& stream)
{
    HrdStream hrd;
    Fields sps;
    AccessUnitTiming pending;
    for (const NalUnit& nal : splitNalUnits(stream))
    {
        const double unitBits = 8.0 * (4 + 2 + nal.payload.size());
        if (nal.type == 33)
        {
            ::BitReader r(unescapeRbsp(nal.payload));
            sps = parseSPS(r);
            hrd.present = sps["vui_parameters_present_flag"] && sps["vui_hrd_parameters_present_flag"] &&
                          sps["nal_hrd_parameters_present_flag"];
            if (hrd.present)
            {
                const int top = (int)sps["sps_max_sub_layers_minus1"];
                hrd.bitRate = (double)(sps[at("nal_bit_rate_value_minus1", top)] + 1) * std::pow(2.0, 6 + (double)sps["bit_rate_scale"]);
                hrd.cpbSize = (double)(sps[at("nal_cpb_size_value_minus1", top)] + 1) * std::pow(2.0, 4 + (double)sps["cpb_size_scale"]);
                hrd.tick = (double)sps["vui_num_units_in_tick"] / (double)sps["vui_time_scale"];
                hrd.cbr = sps[at("nal_cbr_flag", top)] != 0;
            }
        }
        if (nal.type == 39 && hrd.present)
            readSeiMessages(unescapeRbsp(nal.payload), sps, pending);
        if (isVcl(nal.type))
        {
            pending.bits += unitBits;
            hrd.units.push_back(pending);
            pending = AccessUnitTiming();
        }
        else if (nal.type == 40 && !hrd.units.empty())
            hrd.units.back().bits += unitBits;
        else
            pending.bits += unitBits;
    }
    return hrd;
}

struct HrdRun
{
    int underflows = 0;          // units not wholly arrived when they are to leave
    int overflows = 0;           // removals before which the buffer held more than its size
    double largestFill = 0;      // bits held right before a removal
    bool outputEveryTick = true; // output times one clock tick apart, none twice
};

// The variable-rate buffer: the first unit starts arriving at time 0 and leaves at its initial
// delay; each later one leaves its removal delay (plus one) ticks after its period's first unit,
// and starts arriving when the one before has arrived, but not before its removal time less the
// initial delay (less the offset as well, after the period's first unit).
HrdRun simulateHrd(const HrdStream& hrd)
{
    HrdRun run;
    const size_t n = hrd.units.size();
    std::vector<double> removal(n), arrival(n), arrived(n);
    double periodRemoval = 0;
    uint32_t delay = 0, offset = 0;
    std::set<long long> outputTicks;
    for (size_t i = 0; i < n; i++)
    {
        const AccessUnitTiming& u = hrd.units[i];
        if (u.period)
            delay = u.initialDelay, offset = u.initialOffset;
        removal[i] = i == 0 ? delay / 90000.0 : periodRemoval + hrd.tick * (u.removalDelayMinus1 + 1);
        if (u.period)
            periodRemoval = removal[i];
        const double earliest = removal[i] - (u.period ? delay : delay + offset) / 90000.0;
        arrival[i] = i == 0 ? 0 : std::max(arrived[i - 1], earliest);
        arrived[i] = arrival[i] + u.bits / hrd.bitRate;
        if (arrived[i] > removal[i] + 1e-9)
            run.underflows++;
        run.outputEveryTick = run.outputEveryTick && u.timed &&
                              outputTicks.insert(std::llround((removal[i] - removal[0]) / hrd.tick) + u.outputDelay).second;
    }
    if (!outputTicks.empty())
        run.outputEveryTick = run.outputEveryTick && *outputTicks.rbegin() - *outputTicks.begin() == (long long)n - 1;
    for (size_t i = 0; i < n; i++)
    {
        double fill = 0;
        for (size_t j = i; j < n && arrival[j] < removal[i]; j++)
            fill += std::min(hrd.units[j].bits, (removal[i] - arrival[j]) * hrd.bitRate);
        run.largestFill = std::max(run.largestFill, fill);
        if (fill > hrd.cpbSize + 1)
            run.overflows++;
    }
    return run;
}

// The largest sum of `pictures` consecutive access units.
double largestWindow(const HrdStream& hrd, int pictures)
{
    double largest = 0;
    for (size_t i = 0; i + pictures <= hrd.units.size(); i++)
    {
        double sum = 0;
        for (int k = 0; k < pictures; k++)
            sum += hrd.units[i + k].bits;
        largest = std::max(largest, sum);
    }
    return largest;
}

struct VbvCase
{
    const char* name;
    std::vector<std::string> rateArgs;
    int kbps, kbits;
    int keyInterval = 0;  // pictures between buffering periods (0: only the first)
};

// The clip's 30 pictures: one second, one window (bench/vbv_bench.py measures longer runs). Caps
// about half what the rate settings spend (whole multiples of the HRD's units), buffers of half a
// second.
const VbvCase kCases[] = {
    { "crf_p", { "--crf", "20" }, 120, 60 },
    { "crf_b", { "--crf", "22", "--bframes", "3" }, 80, 40 },
    { "abr_p", { "--rc-mode", "0", "--bitrate", "250" }, 120, 60 },
    { "abr_b", { "--rc-mode", "0", "--bitrate", "200", "--bframes", "3" }, 80, 40 },
    { "crf_keyint", { "--crf", "20", "--keyint", "12" }, 120, 60, 12 },
};
const int kPictures = 30;
const int kRate = 30;

class VbvConformance : public testing::TestWithParam<VbvCase>
{
};

TEST_P(VbvConformance, CappedStreamKeepsItsBufferAndWindowsAndTheUncappedOneDoesNot)
{
    const VbvCase& v = GetParam();
    const std::vector<std::string> cap = { "--vbv-maxrate", std::to_string(v.kbps), "--vbv-bufsize",
                                           std::to_string(v.kbits), "--vbv-init", "0.9" };
    VideoSource source{ "foreman_qcif_176x144_30fps_30f.y4m", Pattern::Flat, 176, 144, kPictures };
    const std::vector<std::string>& args = v.rateArgs;
    std::vector<std::string> capped = args;
    capped.insert(capped.end(), cap.begin(), cap.end());
    ConformanceCase c{ v.name, source, capped, kPictures, 1 };
    TempDir dir;
    std::vector<std::string> problems;
    HrdStream first;
    for (const char* threads : { "1", "3" })
    {
        const std::string tag = std::string("f") + threads;
        EncodeOutcome encoded = encodeCase(kTools, c, dir, tag, { "--frame-threads", threads });
        for (const std::string& p : judgeEncoding(kTools, c, encoded, dir, tag))
            problems.push_back(tag + ": " + p);
        const HrdStream hrd = readHrdStream(encoded.stream);
        ASSERT_TRUE(hrd.present) << tag;
        EXPECT_FALSE(hrd.cbr);
        EXPECT_EQ(hrd.bitRate, v.kbps * 1000.0) << "the caps are whole multiples of the syntax's unit";
        EXPECT_EQ(hrd.cpbSize, v.kbits * 1000.0);
        EXPECT_DOUBLE_EQ(hrd.tick, 1.0 / kRate);
        ASSERT_EQ(hrd.units.size(), (size_t)kPictures) << tag;
        for (size_t i = 0; i < hrd.units.size(); i++)
            EXPECT_EQ(hrd.units[i].period, v.keyInterval ? i % v.keyInterval == 0 : i == 0) << tag << " " << i;
        EXPECT_EQ(hrd.units[0].initialDelay, (uint32_t)(90000 * 0.9 * v.kbits / v.kbps)) << tag;
        const HrdRun run = simulateHrd(hrd);
        EXPECT_EQ(run.underflows, 0) << tag << "\n" << encoded.command;
        EXPECT_EQ(run.overflows, 0) << tag;
        EXPECT_TRUE(run.outputEveryTick) << tag;
        EXPECT_LE(largestWindow(hrd, kRate), 1.05 * v.kbps * 1000) << tag;
        if (first.units.empty())
            first = hrd;
    }

    // The same rate settings without the cap, through the buffer of the capped stream.
    ConformanceCase uncapped{ std::string(v.name) + "_uncapped", source, args, kPictures, 1 };
    EncodeOutcome free = encodeCase(kTools, uncapped, dir, "uncapped");
    ASSERT_TRUE(free.problems.empty()) << joinLines(free.problems);
    const HrdStream freeStream = readHrdStream(free.stream);
    EXPECT_FALSE(freeStream.present) << "no HRD without the cap";
    ASSERT_EQ(freeStream.units.size(), first.units.size());
    HrdStream forced = first;
    for (size_t i = 0; i < forced.units.size(); i++)
        forced.units[i].bits = freeStream.units[i].bits;
    EXPECT_GT(simulateHrd(forced).underflows, 0) << free.command;
    EXPECT_GT(largestWindow(forced, kRate), 1.05 * v.kbps * 1000);

    if (!problems.empty() || HasFailure())
        dir.keep();
    EXPECT_TRUE(problems.empty()) << "files kept in " << dir.path() << "\n" << joinLines(problems);
}

INSTANTIATE_TEST_SUITE_P(E2EVbv, VbvConformance, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<VbvCase>& param) { return std::string(param.param.name); });

TEST(VbvChecker, RunsTheBufferOfTheSignalledTimings)
{
    // 1000 bits per second into a 2000-bit buffer, a tick of a second; the first unit leaves at
    // 1.8 s, the next ones a second apart. Offset 0.2 s: a later unit may arrive 2 s early.
    HrdStream base;
    base.present = true;
    base.bitRate = 1000, base.cpbSize = 2000, base.tick = 1, base.cbr = false;
    auto unitsOf = [&base](const std::vector<double>& bits)
    {
        HrdStream s = base;
        for (size_t i = 0; i < bits.size(); i++)
        {
            AccessUnitTiming u;
            u.bits = bits[i];
            u.period = i == 0;
            u.initialDelay = 162000, u.initialOffset = 18000;
            u.removalDelayMinus1 = i ? (uint32_t)i - 1 : 0;
            u.outputDelay = 1;
            u.timed = true;
            s.units.push_back(u);
        }
        return s;
    };
    const struct { std::vector<double> bits; int underflows; int overflows; } cases[] = {
        { { 1800, 1000, 1000 }, 0, 0 },        // each arrives just in time
        { { 1801 }, 1, 0 },                    // the first needs more than its initial delay brings
        { { 100, 100, 2001 }, 1, 0 },          // the third starts 2 s before it leaves, not earlier
        { { 100, 100, 2000 }, 0, 0 },
        { { 100, 100, 100, 100, 100 }, 0, 0 }, // small units wait for their earliest time
    };
    for (const auto& c : cases)
    {
        const HrdRun run = simulateHrd(unitsOf(c.bits));
        EXPECT_EQ(run.underflows, c.underflows) << c.bits.size() << " units, last " << c.bits.back();
        EXPECT_EQ(run.overflows, c.overflows);
        EXPECT_TRUE(run.outputEveryTick);
    }
    // Two pictures given one output time, and a gap of a tick, break the picture rate.
    HrdStream same = unitsOf({ 100, 100 });
    same.units[1].outputDelay = 0;
    EXPECT_FALSE(simulateHrd(same).outputEveryTick);
    HrdStream gap = unitsOf({ 100, 100 });
    gap.units[1].outputDelay = 2;
    EXPECT_FALSE(simulateHrd(gap).outputEveryTick);

    // A buffer smaller than what arrives before a removal overflows.
    HrdStream small = unitsOf({ 1800, 1000, 1000 });
    small.cpbSize = 1500;
    EXPECT_GT(simulateHrd(small).overflows, 0);
}

} // namespace
