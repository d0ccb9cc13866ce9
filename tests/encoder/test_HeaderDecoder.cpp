// A real decoder reads the VPS, SPS and PPS this encoder writes, and prints the values we set.
#include "HeaderFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace ovra;

namespace {

// Writes the parameter sets to a byte stream, runs an external decoder on it and compares the
// values it prints with the settings. annexBHeaders codes the sets, decode stores the stream in a
// temporary file and parses the decoder's text into a map of names and values, and expectDecoded
// looks up the expected names there. The decoder is a separate program at this path, so a mistake
// shared by the encoder's own writing and reading code could not hide here.
const char* kDecoder = "/usr/bin/libde265-dec265";

// VPS, SPS and PPS as an Annex B byte stream.
std::vector<uint8_t> annexBHeaders(HeaderSets& sets)
{
    std::vector<uint8_t> stream;
    // The order follows the references between the sets: an SPS names its VPS and a PPS names its
    // SPS, so a set comes after the one it refers to.
    const NalUnitType types[3] = {NAL_UNIT_VPS, NAL_UNIT_SPS, NAL_UNIT_PPS};
    for (int i = 0; i < 3; i++)
    {
        OutputNALUnit nal(types[i]);
        TEncCavlc cavlc;
        cavlc.setBitstream(&nal.m_payload);
        if (types[i] == NAL_UNIT_VPS)
            cavlc.codeVPS(&sets.vps);
        else if (types[i] == NAL_UNIT_SPS)
            cavlc.codeSPS(&sets.sps);
        else
            cavlc.codePPS(&sets.pps);
        // The trailing bits end the payload on a byte boundary, so they come after the last syntax
        // element and before the unit is written out.
        writeRBSPTrailingBits(nal.m_payload);
        writeStartCode(stream, types[i], i == 0);
        write(stream, nal);
    }
    return stream;
}

// A status of -1 means that the decoder gave no result, for instance because the temporary file or
// the pipe could not be opened. Otherwise it is what pclose returned, where 0 stands for a normal
// exit with code 0.
struct DecoderRun
{
    int status = -1;
    std::string output;
    std::map<std::string, std::string> values;  // "INFO: name : value" lines; later ones win
};

// Runs the decoder with header dumping on `stream`.
DecoderRun decode(const std::vector<uint8_t>& stream)
{
    DecoderRun run;
    char path[] = "/tmp/ovra_headers_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return run;
    // The leading :: selects the system call rather than the library's write for NAL units. A
    // short write counts as a failure, and the decoder is then not started.
    bool written = ::write(fd, stream.data(), stream.size()) == (ssize_t)stream.size();
    close(fd);
    if (written)
    {
        // Error output is merged into the pipe, so the callers' searches for "error" and "WARNING"
        // see both streams.
        std::string command = std::string(kDecoder) + " -q -d " + path + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while (pipe && (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            run.output.append(buffer, n);
        // pclose waits for the decoder to exit, so the file can be removed afterwards.
        run.status = pipe ? pclose(pipe) : -1;
    }
    unlink(path);

    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line))
    {
        // The search starts at 6 to pass over the colon of "INFO:". In "INFO: chroma_format_idc :
        // 1 (4:2:0)" it stops at the colon after the name, and the value keeps its own colons. A
        // line shorter than 6 characters finds nothing and is skipped.
        size_t colon = line.find(':', 6);
        if (line.compare(0, 6, "INFO: ") || colon == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
            // A text of spaces only has no first character to start from, and substr would throw
            // on npos, so it becomes an empty string.
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        run.values[trim(line.substr(6, colon - 6))] = trim(line.substr(colon + 1));
    }
    return run;
}

// Names the decoder prints beyond the expected ones are ignored. A missing name and a wrong value
// are both non-fatal failures, so one run reports all mismatches of a case.
void expectDecoded(const DecoderRun& run, const std::map<std::string, std::string>& expected, const char* what)
{
    for (const auto& kv : expected)
    {
        auto it = run.values.find(kv.first);
        if (it == run.values.end())
            ADD_FAILURE() << what << ": decoder printed no " << kv.first;
        else
            EXPECT_EQ(it->second, kv.second) << what << ": " << kv.first;
    }
}

} // namespace

TEST(HeaderDecoder, AcceptsParameterSetsForEachSetting)
{
    ASSERT_EQ(access(kDecoder, X_OK), 0) << "the libde265 example decoder is needed";
    for (const SettingCase& c : kSettings)
    {
        HeaderSets sets(c.param(), 3, 1);
        DecoderRun run = decode(annexBHeaders(sets));
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find("error"), std::string::npos) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << c.name << "\n" << run.output;

        std::string ctu = std::to_string(c.ctu);
        // Several values are printed in derived form. A CTU of 64 gives a MaxTBSizeY of 32, level
        // 2 appears as 60 because the syntax counts in thirtieths, and the transform depths are
        // coded from 0 while the settings count from 1. The deblocking control flag is inverted:
        // it is 1 only when the loop filter is off.
        std::map<std::string, std::string> expected = {
            {"video_parameter_set_id", "0"}, {"vps_max_sub_layers", "1"},
            {"general_profile_idc", "Main"}, {"general_level_idc", "60 (2.00)"},
            {"pic_width_in_luma_samples", "176"}, {"pic_height_in_luma_samples", "144"},
            {"chroma_format_idc", "1 (4:2:0)"}, {"conformance_window_flag", "1"},
            {"log2_max_pic_order_cnt_lsb", "8"}, {"sps_max_dec_pic_buffering", "3"},
            {"sps_max_num_reorder_pics", "1"},
            {"CtbSizeY", ctu}, {"MinCbSizeY", "8"}, {"MinTBSizeY", "4"},
            {"MaxTBSizeY", std::to_string(c.ctu / 2)},
            {"max_transform_hierarchy_depth_inter", std::to_string(c.tuInter - 1)},
            {"max_transform_hierarchy_depth_intra", std::to_string(c.tuIntra - 1)},
            {"amp_enabled_flag", std::to_string(c.amp)},
            {"sample_adaptive_offset_enabled_flag", std::to_string(c.sao)},
            {"pcm_enabled_flag", "0"}, {"num_short_term_ref_pic_sets", "0"},
            {"sps_temporal_mvp_enabled_flag", "1"}, {"strong_intra_smoothing_enable_flag", "1"},
            {"sign_data_hiding_flag", std::to_string(c.signHide)},
            {"cabac_init_present_flag", "1"}, {"num_ref_idx_l0_default_active", "1"},
            {"num_ref_idx_l1_default_active", "1"}, {"pic_init_qp", "26"},
            {"transform_skip_enabled_flag", std::to_string(c.tskip)},
            {"pic_cb_qp_offset", std::to_string(c.cbOffset)},
            {"pic_cr_qp_offset", std::to_string(c.crOffset)},
            {"entropy_coding_sync_enabled_flag", std::to_string(c.wpp)},
            {"deblocking_filter_control_present_flag", std::to_string(!c.loopFilter)},
        };
        // These two flags are in the PPS only when the deblocking control flag is 1, so they are
        // expected only with the loop filter off.
        if (!c.loopFilter)
        {
            expected["deblocking_filter_override_enabled_flag"] = "1";
            expected["pic_disable_deblocking_filter_flag"] = "1";
        }
        expectDecoded(run, expected, c.name);
    }
}

TEST(HeaderDecoder, AcceptsCodedScalingLists)
{
    // Scaling lists are never enabled by the encoder's settings; this checks their syntax with
    // lists that exercise prediction from the default, from another list and explicit coding.
    HeaderSets sets(kSettings[0].param());
    sets.sps.m_scalingListEnabled = true;
    sets.sps.m_scalingListPresent = true;
    TComScalingList& list = sets.sps.m_scalingList;
    for (int sizeId = 0; sizeId < SCALING_LIST_SIZE_NUM; sizeId++)
    {
        for (int listId = 0; listId < SCALING_LIST_NUM; listId++)
        {
            const int32_t* def = TComScalingList::getScalingListDefaultAddress(sizeId, listId);
            int32_t* coef = list.getScalingListAddress(sizeId, listId);
            // List 1 gets values from 8 to 207, which fit the 8-bit range of the syntax, while the
            // other lists keep their defaults. For size 0 the coefficients begin 8, 45, 82, and at
            // i = 6 they drop from 193 to 30, so negative steps are coded too.
            for (int i = 0; i < TComScalingList::getCoefNum(sizeId); i++)
                coef[i] = listId == 1 ? 8 + (i * 37 + sizeId * 11) % 200 : def[i];
        }
        list.setScalingListDC(sizeId, 1, 40);
    }
    sets.pps.m_scalingListPresent = true;

    DecoderRun run = decode(annexBHeaders(sets));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("error"), std::string::npos) << run.output;
    // Apart from the two scaling list flags, the names checked here follow the list data in the
    // SPS or PPS. A list coded with a wrong number of bits would shift them and change their
    // values.
    expectDecoded(run, {{"scaling_list_enable_flag", "1"}, {"sample_adaptive_offset_enabled_flag", "1"},
                        {"sps_temporal_mvp_enabled_flag", "1"}, {"pic_scaling_list_data_present_flag", "1"},
                        {"log2_parallel_merge_level", "2"}}, "scaling lists");
}
