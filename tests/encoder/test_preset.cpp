// Speed presets of the library: every named preset gives valid settings; an unknown name fails.
#include "common.h"
#include "TComRom.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The names for which settings are checked for validity. kPresetSettings holds the expected values
// for the same presets, and a test compares the lengths of the two lists, so a new preset has to
// be entered in both.
const char* const kPresets[] = { "ultrafast", "superfast", "veryfast", "faster", "fast",
                                 "medium",    "slow",      "slower",   "veryslow", "placebo" };

// One expected setting, with the field held as a pointer to member, so that the same entry can be
// read from, or written to, whichever ovra_param_t a test applies it to. Only int fields fit; a
// double such as ipRatio would need another type.
struct FieldValue
{
    int ovra_param_t::*field;
    int value;
};

// What each preset changes from the defaults; every field left out must keep its default.
struct PresetSettings
{
    const char* name;
    // Applied in order, so if a field were listed twice, the later value would be the one
    // expected.
    std::vector<FieldValue> changes;
};

using P = ovra_param_t;

// Every preset but placebo adds fixed runs of 7 B pictures in a pyramid, one reference per list.
std::vector<FieldValue> withPyramid(std::vector<FieldValue> changes)
{
    // Works on its own copy of the row and appends at the end. The placebo row lists its B picture
    // fields itself because it needs bAdapt 2 and maxRefs 2 instead.
    changes.insert(changes.end(), { { &P::bPyramid, 1 }, { &P::bframes, 7 }, { &P::bAdapt, 0 }, { &P::maxRefs, 1 } });
    return changes;
}

// A row lists a field only if its value differs from the default, so a changed default may mean
// adding or removing entries. Fields that are missing carry meaning too: veryslow and placebo have
// no maxCUSize and so keep 64, and medium keeps the default rdoq that fast turns off. Neighbouring
// rows can be very close: faster and fast differ only in quadtreeTUMaxDepthInter, 1 against 2.
const PresetSettings kPresetSettings[] = {
    { "ultrafast", withPyramid({ { &P::maxCUSize, 32 }, { &P::quadtreeTUMaxDepthInter, 1 },
                                 { &P::quadtreeTUMaxDepthIntra, 1 }, { &P::meRange, 32 }, { &P::maxNumMergeCand, 2 },
                                 { &P::amp, 0 }, { &P::rect, 0 }, { &P::fastCbf, 1 }, { &P::earlySkip, 1 }, { &P::rdo, 0 },
                                 { &P::rdoq, 0 }, { &P::signHide, 0 }, { &P::tskip, 0 }, { &P::rdoqts, 0 },
                                 { &P::loopFilter, 0 }, { &P::sao, 0 }, { &P::intraCandidates, 1 }, { &P::fastMerge, 1 },
                                 { &P::fastSplit, 1 }, { &P::fastInterIntra, 1 }, { &P::refWaitLines, 1 },
                                 { &P::scenecutLimit, 0 } }) },
    { "superfast", withPyramid({ { &P::maxCUSize, 32 }, { &P::quadtreeTUMaxDepthInter, 1 },
                                 { &P::quadtreeTUMaxDepthIntra, 1 }, { &P::meRange, 32 }, { &P::maxNumMergeCand, 3 },
                                 { &P::amp, 0 }, { &P::rect, 0 }, { &P::fastCbf, 1 }, { &P::earlySkip, 1 }, { &P::rdo, 0 },
                                 { &P::rdoq, 0 }, { &P::tskip, 0 }, { &P::rdoqts, 0 }, { &P::loopFilter, 0 }, { &P::sao, 0 },
                                 { &P::intraCandidates, 1 }, { &P::fastMerge, 1 }, { &P::fastSplit, 1 },
                                 { &P::fastInterIntra, 1 }, { &P::refWaitLines, 1 } }) },
    { "veryfast", withPyramid({ { &P::maxCUSize, 32 }, { &P::quadtreeTUMaxDepthInter, 1 },
                                { &P::quadtreeTUMaxDepthIntra, 1 }, { &P::meRange, 32 }, { &P::maxNumMergeCand, 3 },
                                { &P::amp, 0 }, { &P::rect, 0 }, { &P::fastCbf, 1 }, { &P::earlySkip, 1 }, { &P::rdo, 0 },
                                { &P::rdoq, 0 }, { &P::tskip, 0 }, { &P::rdoqts, 0 }, { &P::intraCandidates, 1 },
                                { &P::fastMerge, 1 }, { &P::fastSplit, 1 }, { &P::fastInterIntra, 1 },
                                { &P::refWaitLines, 1 } }) },
    { "faster", withPyramid({ { &P::maxCUSize, 32 }, { &P::quadtreeTUMaxDepthInter, 1 }, { &P::quadtreeTUMaxDepthIntra, 1 },
                              { &P::meRange, 32 }, { &P::maxNumMergeCand, 3 }, { &P::amp, 0 }, { &P::rect, 0 },
                              { &P::earlySkip, 1 }, { &P::rdoq, 0 }, { &P::tskip, 0 }, { &P::rdoqts, 0 },
                              { &P::intraCandidates, 2 }, { &P::fastSplit, 1 }, { &P::refWaitLines, 1 },
                              { &P::rdLevel, 0 } }) },
    { "fast", withPyramid({ { &P::maxCUSize, 32 }, { &P::quadtreeTUMaxDepthInter, 2 }, { &P::quadtreeTUMaxDepthIntra, 1 },
                            { &P::meRange, 32 }, { &P::maxNumMergeCand, 3 }, { &P::amp, 0 }, { &P::rect, 0 },
                            { &P::earlySkip, 1 }, { &P::rdoq, 0 }, { &P::tskip, 0 }, { &P::rdoqts, 0 },
                            { &P::intraCandidates, 2 }, { &P::fastSplit, 1 }, { &P::refWaitLines, 1 },
                            { &P::rdLevel, 0 } }) },
    { "medium", withPyramid({ { &P::maxCUSize, 32 }, { &P::quadtreeTUMaxDepthInter, 2 }, { &P::quadtreeTUMaxDepthIntra, 1 },
                              { &P::meRange, 32 }, { &P::maxNumMergeCand, 3 }, { &P::amp, 0 }, { &P::rect, 0 },
                              { &P::earlySkip, 1 }, { &P::tskip, 0 }, { &P::intraCandidates, 2 }, { &P::fastSplit, 1 },
                              { &P::refWaitLines, 1 }, { &P::rdLevel, 0 } }) },
    { "slow", withPyramid({ { &P::maxCUSize, 32 }, { &P::quadtreeTUMaxDepthInter, 2 }, { &P::quadtreeTUMaxDepthIntra, 2 },
                            { &P::meRange, 32 }, { &P::amp, 0 }, { &P::rect, 0 }, { &P::earlySkip, 1 },
                            { &P::intraCandidates, 3 }, { &P::fastSplit, 1 }, { &P::refWaitLines, 1 },
                            { &P::rdLevel, 0 } }) },
    { "slower", withPyramid({ { &P::maxCUSize, 32 }, { &P::quadtreeTUMaxDepthInter, 2 }, { &P::quadtreeTUMaxDepthIntra, 2 },
                              { &P::meRange, 32 }, { &P::amp, 0 }, { &P::earlySkip, 1 }, { &P::intraCandidates, 3 },
                              { &P::fastSplit, 1 }, { &P::refWaitLines, 1 }, { &P::rdLevel, 0 } }) },
    { "veryslow", withPyramid({ { &P::earlySkip, 1 }, { &P::refWaitLines, 1 }, { &P::rdLevel, 2 } }) },
    { "placebo", { { &P::quadtreeTUMaxDepthInter, 4 }, { &P::quadtreeTUMaxDepthIntra, 4 }, { &P::meRange, 92 },
                   { &P::refWaitLines, 1 }, { &P::bPyramid, 1 }, { &P::bframes, 7 }, { &P::bAdapt, 2 }, { &P::maxRefs, 2 },
                   { &P::lookaheadLength, 16 } } },
};

// The int-sized slots where two settings differ, by byte offset (every field is int-sized or a
// multiple of it and the structure starts zeroed, so slots line up with fields).
std::string differingSlots(const ovra_param_t& a, const ovra_param_t& b)
{
    std::string slots;
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(&b);
    // Compares whole slots and stops before a partial one. A difference in only the third slot
    // gives " offset 8"; a changed double can show up as one or two slots, depending on which of
    // its bytes differ.
    for (size_t offset = 0; offset + sizeof(int) <= sizeof(a); offset += sizeof(int))
        if (memcmp(pa + offset, pb + offset, sizeof(int)))
            slots += " offset " + std::to_string(offset);
    return slots;
}

} // namespace

// Builds the expected settings from the defaults plus the row, then compares them with what the
// library returns, both field by field and as a whole block of memory.
TEST(Preset, EachPresetChangesExactlyItsFields)
{
    ovra_param_t defaults;
    ovra_param_default(&defaults);
    // Catches a preset that was added to one list only. It compares the counts, not the names.
    ASSERT_EQ(sizeof(kPresetSettings) / sizeof(kPresetSettings[0]), sizeof(kPresets) / sizeof(kPresets[0]));
    for (const PresetSettings& row : kPresetSettings)
    {
        ovra_param_t expected = defaults;
        for (const FieldValue& change : row.changes)
        {
            // An entry equal to the default would pass the checks below without proving anything,
            // so the table itself is tested first.
            EXPECT_NE(defaults.*change.field, change.value) << row.name << ": a listed field keeps its default";
            expected.*change.field = change.value;
        }
        ovra_param_t param;
        // The garbage fill shows whether the preset call sets the whole structure itself: any byte
        // it left alone would differ from `expected` in the comparison below.
        memset(&param, 0x5a, sizeof(param));
        ASSERT_EQ(ovra_param_default_preset(&param, row.name), 0) << row.name;
        for (const FieldValue& change : row.changes)
            EXPECT_EQ(param.*change.field, change.value) << row.name;
        // The loop above sees only the listed fields; this also finds a change to a field that the
        // row does not mention. The offsets are worked out only on failure and have to be matched
        // to the fields of ovra_param_t by hand.
        EXPECT_EQ(memcmp(&param, &expected, sizeof(param)), 0)
            << row.name << " changes fields outside its row:" << differingSlots(param, expected);
    }
}

TEST(Preset, EveryPresetGivesValidSettingsThatDifferFromTheDefaults)
{
    // Called directly because these settings do not come from a helper that does it.
    ovra::initROM();
    ovra_param_t defaults;
    ovra_param_default(&defaults);
    for (const char* name : kPresets)
    {
        ovra_param_t param;
        memset(&param, 0x5a, sizeof(param));
        ASSERT_EQ(ovra_param_default_preset(&param, name), 0) << name;
        // Presets leave the picture size and the frame rate at their defaults, and a width of 0 is
        // refused, so all three are filled in before the check.
        param.sourceWidth = 176;
        param.sourceHeight = 144;
        param.frameRate = 30;
        testing::internal::CaptureStderr();
        const int failed = ovra_check_params(&param);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed, 0) << name << "\n" << err;
        EXPECT_EQ(param.loopFilter, param.sao) << name; // the program refuses them apart
        // The three values set for the check are put back to their defaults; otherwise they alone
        // would make the comparison differ, and a preset that changes nothing would pass.
        param.sourceWidth = defaults.sourceWidth;
        param.sourceHeight = defaults.sourceHeight;
        param.frameRate = defaults.frameRate;
        EXPECT_NE(memcmp(&param, &defaults, sizeof(param)), 0) << name << " changes nothing";
    }
}

// Names must match exactly: another case, a trailing space or a word that is not a preset gives -1
// and an error that quotes the name.
TEST(Preset, UnknownNameFailsAndLeavesTheDefaults)
{
    ovra_param_t defaults;
    ovra_param_default(&defaults);
    for (const char* name : { "Medium", "", "medium ", "fastest" })
    {
        // Not initialised, so the comparison at the end of the loop shows that the failing call
        // still writes a full set of defaults.
        ovra_param_t param;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ovra_param_default_preset(&param, name), -1) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("ovra [error]: unknown preset <") + name + ">"), std::string::npos) << err;
        EXPECT_EQ(memcmp(&param, &defaults, sizeof(param)), 0) << name;
    }
    ovra_param_t param;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ovra_param_default_preset(&param, nullptr), -1);
    // The text is dropped, as only the result matters for a null name, but the call is still
    // needed: GoogleTest allows one stderr capture at a time, and a later CaptureStderr would
    // abort if this one were left open.
    testing::internal::GetCapturedStderr();
}
