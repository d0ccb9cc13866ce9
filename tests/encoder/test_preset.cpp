// Speed presets of the library: every named preset gives valid settings; an unknown name fails.
#include "common.h"
#include "TComRom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Applies each preset by name, adds a picture size and frame rate, and runs the result through the
// parameter check. The structs are compared byte by byte with the plain defaults: a known preset
// has to differ from them, an unknown one has to equal them.
const char* const kPresets[] = { "ultrafast", "superfast", "veryfast", "faster", "fast",
                                 "medium",    "slow",      "slower",   "veryslow", "placebo" };

} // namespace

TEST(Preset, EveryPresetGivesValidSettingsThatDifferFromTheDefaults)
{
    ovra::initROM();
    ovra_param_t defaults;
    ovra_param_default(&defaults);
    for (const char* name : kPresets)
    {
        ovra_param_t param;
        memset(&param, 0x5a, sizeof(param));
        ASSERT_EQ(ovra_param_default_preset(&param, name), 0) << name;
        param.sourceWidth = 176;
        param.sourceHeight = 144;
        param.frameRate = 30;
        testing::internal::CaptureStderr();
        const int failed = ovra_check_params(&param);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed, 0) << name << "\n" << err;
        EXPECT_EQ(param.loopFilter, param.sao) << name; // the program refuses them apart
        // The size and rate set for the check are undone first, or they alone would make the
        // structs differ and hide a preset that changes nothing.
        param.sourceWidth = defaults.sourceWidth;
        param.sourceHeight = defaults.sourceHeight;
        param.frameRate = defaults.frameRate;
        EXPECT_NE(memcmp(&param, &defaults, sizeof(param)), 0) << name << " changes nothing";
    }
}

TEST(Preset, UnknownNameFailsAndLeavesTheDefaults)
{
    ovra_param_t defaults;
    ovra_param_default(&defaults);
    for (const char* name : { "Medium", "", "medium ", "fastest" })
    {
        ovra_param_t param;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ovra_param_default_preset(&param, name), -1) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("ovra [error]: unknown preset <") + name + ">"), std::string::npos) << err;
        // The struct was never initialised here, so equality shows that the failing call still
        // fills in the defaults, including any padding bytes the comparison covers.
        EXPECT_EQ(memcmp(&param, &defaults, sizeof(param)), 0) << name;
    }
    ovra_param_t param;
    // Captured just to keep the test output quiet; the text for a null name is not checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ovra_param_default_preset(&param, nullptr), -1);
    testing::internal::GetCapturedStderr();
}
