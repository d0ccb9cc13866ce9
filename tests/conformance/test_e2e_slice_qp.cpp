// The QP each slice is coded at, read back from the stream by the decoder's header dump, against
// the one the settings ask for: --qp for I slices, --qp plus the offset of the picture's place in
// the GOP for P and B slices, clipped to 51. The chroma offsets leave the slice QP alone.
#include "ConformanceRunner.h"
#include "StreamIndex.h"

#include <algorithm>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

using namespace conformance;

namespace {

const ConformanceTools kTools = { OVRA_BINARY, OVRA_DECODER, OVRA_CLIP_DIR };

struct CodedSliceQp
{
    char type = '?'; // 'I', 'P' or 'B'
    int poc = 0;
    int qp = 0;
};

// Slice type, order count and slice QP (26 + init_qp_minus26 + slice_qp_delta) of every slice in
// decoding order, from the decoder's header dump.
std::vector<CodedSliceQp> codedSliceQps(const std::string& dump)
{
    std::vector<CodedSliceQp> slices;
    int initQp = 26;
    std::istringstream lines(dump);
    std::string line;
    auto value = [&line]() { return line.substr(line.rfind(':') + 1); };
    while (std::getline(lines, line))
    {
        if (line.find("pic_init_qp ") != std::string::npos)
            initQp = std::stoi(value());
        else if (line.find("slice_type ") != std::string::npos)
        {
            slices.push_back({});
            slices.back().type = value().at(1);
        }
        else if (line.find("slice_pic_order_cnt_lsb ") != std::string::npos && !slices.empty())
            slices.back().poc = std::stoi(value());
        else if (line.find("slice_qp_delta ") != std::string::npos && !slices.empty())
            slices.back().qp = initQp + std::stoi(value());
    }
    return slices;
}

// The QP offset of a non-I picture by its order count: the P structure repeats four pictures,
// the B structure eight (indexed by the order count within the GOP, 1..8).
int gopQpOffset(int poc, bool bStructure)
{
    static const int pOffsets[4] = { 3, 2, 3, 1 };
    static const int bOffsets[9] = { 0, 1, 3, 2, 4, 4, 4, 3, 4 };
    return bStructure ? bOffsets[(poc - 1) % 8 + 1] : pOffsets[(poc - 1) % 4];
}

struct SliceQpCase
{
    int qp;
    std::vector<std::string> args;
    bool bStructure;
    bool intraOnly;
};

TEST(E2E, CodedSliceQpIsTheAskedQp)
{
    const SliceQpCase cases[] = {
        { 0, {}, false, false },
        { 0, { "--bframes", "3" }, true, false },
        { 49, {}, false, false }, // offsets cross 51: 52 and 51 clip, 50 stays
        { 48, { "--bframes", "3" }, true, false },
        { 51, { "--bframes", "3", "--cbqpoffs", "12", "--crqpoffs", "-12" }, true, false },
        { 30, { "--cbqpoffs", "-7", "--crqpoffs", "5" }, false, false },
        { 0, { "--keyint", "1" }, false, true },
        { 51, { "--keyint", "1", "--cbqpoffs", "-12" }, false, true },
        { 27, { "--keyint", "1", "--crqpoffs", "9" }, false, true },
    };
    const int pictures = 9;
    for (const SliceQpCase& sc : cases)
    {
        std::vector<std::string> args = { "--qp", std::to_string(sc.qp) };
        args.insert(args.end(), sc.args.begin(), sc.args.end());
        ConformanceCase c{ "slice_qp", VideoSource{ "", Pattern::MovingPattern, 64, 48, pictures }, args, pictures, 1 };
        SCOPED_TRACE(commandLine(args));
        TempDir dir;
        EncodeOutcome encoded = encodeCase(kTools, c, dir, c.name);
        ASSERT_TRUE(encoded.problems.empty()) << joinLines(encoded.problems);
        std::vector<std::string> problems = judgeEncoding(kTools, c, encoded, dir, c.name);
        EXPECT_TRUE(problems.empty()) << joinLines(problems);

        ProcessResult dump = runProcess({ kTools.decoder, "-d", "-q", dir.file(c.name + ".hevc") });
        ASSERT_TRUE(dump.exited && dump.exitStatus == 0) << dump.describe();
        std::vector<CodedSliceQp> slices = codedSliceQps(dump.out);
        ASSERT_EQ(slices.size(), size_t(pictures));
        std::map<char, int> typesSeen;
        for (const CodedSliceQp& s : slices)
        {
            typesSeen[s.type]++;
            int expected = sc.qp;
            if (s.type != 'I')
                expected = std::min(51, sc.qp + gopQpOffset(s.poc, sc.bStructure));
            EXPECT_EQ(s.qp, expected) << s.type << " slice of POC " << s.poc;
        }
        // Every case codes the slice types it is meant to check.
        EXPECT_EQ(typesSeen['I'], sc.intraOnly ? pictures : 1);
        EXPECT_EQ(typesSeen['B'] > 0, sc.bStructure);
        EXPECT_EQ(typesSeen['P'] > 0, !sc.intraOnly);
    }
}

} // namespace
