// One end-to-end case: encode with ovra (keeping its reconstruction), decode the stream with
// the reference decoder and hold the decoder's pictures against the reconstruction, the
// expected picture count and every picture's hash SEI; a second, independent decoder (ffmpeg),
// when it is there, must give the same pictures.
#pragma once

#include "ClipVideo.h"
#include "Process.h"
#include "SecondDecoderFaults.h"
#include "SyntheticVideo.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace conformance {

struct VideoSource
{
    VideoSource() = default;
    VideoSource(std::string clipName, Pattern generatedPattern, int pictureWidth, int pictureHeight, int pictureCount,
                std::vector<uint8_t> rawSamples = {})
        : clip(std::move(clipName)), pattern(generatedPattern), width(pictureWidth), height(pictureHeight),
          pictures(pictureCount), samples(std::move(rawSamples))
    {
    }

    std::string clip; // file in the clip folder; empty for a generated input
    Pattern pattern = Pattern::Flat;
    int width = 0;
    int height = 0;
    int pictures = 0; // pictures generated, or --frames for a clip
    std::vector<uint8_t> samples; // raw 4:2:0 input made by the test; used instead of `pattern` when not empty
    int depth = 8;                // of `samples`: 10 for little-endian 16-bit samples
};

// The first `pictures` pictures of `video` as a test-made input; when `video` has fewer (its
// clip `clipName` could not be read), an input the encoder cannot open, so that the case fails
// and names the clip.
VideoSource rawVideoSource(const RawVideo& video, int pictures, const std::string& clipName);

struct ConformanceCase
{
    std::string name;
    VideoSource source;
    std::vector<std::string> args;
    int expectedPictures = 0;
    int hash = 1; // --hash: 1 MD5, 2 CRC, 3 checksum
    int codedDepth = 8; // --output-depth; the reconstruction and the decoded pictures have this depth
};

// Test output names a case by its name.
void PrintTo(const ConformanceCase& c, std::ostream* out);

struct ConformanceTools
{
    std::string encoder;
    std::string decoder;
    std::string clipDir;
};

// The second decoder: the ffmpeg of the shared tools beside the checkout; empty when it is not
// there, and the cases are judged by the first decoder alone.
std::string secondDecoderProgram();

struct EncodeOutcome
{
    std::vector<uint8_t> stream;
    std::vector<uint8_t> recon;
    std::vector<std::string> problems;
    std::string encoderErr; // the encoder's standard error
    std::string command;    // the encoder's full command line, to run a failing case again
    int exitStatus = -1;
};

// Encodes `c` with `extraArgs` appended into files of `dir` named after `tag`. With
// `interruptWhen`, the encoder gets `interruptSignal` once it answers true for the encoder's
// standard error so far, and may end with the interrupted status 130 as well as 0.
EncodeOutcome encodeCase(const ConformanceTools& tools, const ConformanceCase& c, const TempDir& dir,
                         const std::string& tag, const std::vector<std::string>& extraArgs = {},
                         const std::function<bool(const std::string&)>& interruptWhen = {},
                         int interruptSignal = SIGINT);

// Decodes the outcome's stream with both decoders and lists every way in which the result falls
// short. `secondDecoderFault` names a fault of the second decoder that the case may meet.
std::vector<std::string> judgeEncoding(const ConformanceTools& tools, const ConformanceCase& c,
                                       const EncodeOutcome& encoded, const TempDir& dir, const std::string& tag,
                                       const SecondDecoderFault* secondDecoderFault = nullptr);

// Lines of a decoder's standard error other than its closing frame-count summary.
std::vector<std::string> decoderComplaints(const std::string& stderrText);

// Encodes `c` once per entry of `variants` (appended arguments), judges the first encoding with
// the decoder and lists every variant whose stream or reconstruction differs from the first one's.
std::vector<std::string> judgeIdenticalVariants(const ConformanceTools& tools, const ConformanceCase& c,
                                                const std::vector<std::vector<std::string>>& variants,
                                                const TempDir& dir);

std::string joinLines(const std::vector<std::string>& lines);

} // namespace conformance
