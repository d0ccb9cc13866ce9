/*
 * Runs the encoder program on a test case, decodes the resulting stream and collects each
 * disagreement as a text; a case that passes leaves that list empty. encodeCase writes the input
 * if needed, starts the encoder and loads the stream and its reconstruction, and judgeEncoding
 * then compares that reconstruction with what one or two decoders produce and checks the stream's
 * headers and picture hashes. The two steps share files named after a tag in a temporary
 * directory, so judging needs the same directory and tag as the encode before it. Most checks
 * append to one shared problem list and go on, so a single run can report several independent
 * faults.
 */
#include "ConformanceRunner.h"

#include "PictureHash.h"
#include "StreamIndex.h"
#include "YuvPictures.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace conformance {

namespace {

// Indexed by plane number, the same 0 to 2 that planeOf takes and that a fault lists in its
// `planes`.
const char* const kPlaneNames[3] = { "Y", "Cb", "Cr" };

// The last `lines` lines of a program's output.
std::string tail(const std::string& text, size_t lines)
{
    // Walks backwards one newline per line wanted. For "a\nb\nc\n" and 2 lines, `start` goes from
    // 6 to 5, then to the newlines at 3 and 1, and the result is "b\nc\n".
    size_t start = text.size();
    // A final newline ends the last line and does not begin another; counted as a separator it
    // would use up one of the lines wanted.
    if (start > 0 && text[start - 1] == '\n')
        start--;
    for (size_t n = 0; n < lines; n++)
    {
        // At 0 the subtraction would wrap to the largest size_t and rfind would search the whole
        // text again, so a text that begins with a newline needs this test.
        size_t newline = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
        if (newline == std::string::npos)
            return text;
        // `start` rests on the newline before the lines kept so far, which is why the return skips
        // one character.
        start = newline;
    }
    return text.substr(start + 1);
}

// Layout of the files the programs write, so the sample size follows the coded depth and not the
// source's: an 8-bit source coded at 10 bits gives 2 bytes per sample.
YuvLayout layoutOf(const ConformanceCase& c)
{
    return YuvLayout{ c.source.width, c.source.height, c.codedDepth > 8 ? 2 : 1 };
}

// Recomputes the digest of each decoded plane and compares it with the one carried in the stream.
// The i-th picture in output order is paired with the i-th decoded picture.
void checkHashes(const ConformanceCase& c, const StreamIndex& index, const std::vector<uint8_t>& decoded,
                 std::vector<std::string>& problems)
{
    YuvLayout layout = layoutOf(c);
    std::vector<CodedPicture> shown = index.outputOrder();
    // With unequal counts the pairing by position would be wrong from some picture on and bury the
    // real cause under false hash mismatches, so only the counts are reported.
    if (shown.size() != pictureCount(decoded, layout))
    {
        problems.push_back("stream announces " + std::to_string(shown.size()) + " output pictures, decoder gave " +
                           std::to_string(pictureCount(decoded, layout)));
        return;
    }
    // The case holds the number given to the encoder's --hash option, which starts at 1, while
    // HashType starts at 0: --hash 1 is HashType(0).
    HashType wanted = HashType(c.hash - 1);
    for (size_t i = 0; i < shown.size(); i++)
    {
        std::string picture = "picture " + std::to_string(i) + " (POC " + std::to_string(shown[i].poc) + ")";
        if (!shown[i].hash)
        {
            problems.push_back(picture + " has no picture hash SEI");
            continue;
        }
        // Digests of different types cannot be compared, so a wrong type is the one problem
        // reported for this picture.
        if (shown[i].hash->type != wanted)
        {
            problems.push_back(picture + " carries a " + hashName(shown[i].hash->type) + " hash, expected " +
                               hashName(wanted));
            continue;
        }
        for (int plane = 0; plane < 3; plane++)
        {
            PlaneDigest computed = planeDigest(wanted, planeOf(decoded, layout, i, plane));
            if (computed != shown[i].hash->planes[plane])
                problems.push_back(picture + " plane " + kPlaneNames[plane] + ": SEI " + hashName(wanted) + " " +
                                   toHex(shown[i].hash->planes[plane]) + ", decoded picture " + toHex(computed));
        }
    }
}

// What a decoder printed is kept apart from the problem list because the caller decides whether it
// counts: judgeEncoding reports it in every case, judgeSecondDecoder may drop it when a fault is
// expected.
struct DecoderRun
{
    std::vector<uint8_t> pictures;       // none when the decoder wrote no file
    std::vector<std::string> complaints; // every line it printed, named after it
};

// Runs a decoder that writes its pictures to `output`; a failed run becomes a problem named `label`.
DecoderRun runDecoder(const std::string& label, const std::vector<std::string>& argv, const std::string& output,
                      std::vector<std::string>& problems)
{
    // `output` must be the path that `argv` tells the decoder to write. A failed run does not end
    // the function: whatever pictures were written are still loaded, so the caller can compare
    // them too.
    ProcessResult run = runProcess(argv);
    if (!run.exited || run.exitStatus != 0)
        problems.push_back(label + " " + run.describe() + ": " + commandLine(argv) + "\n" + tail(run.err, 10));
    DecoderRun result;
    for (const std::string& complaint : decoderComplaints(run.err))
        result.complaints.push_back(label + ": " + complaint);
    readFile(output, result.pictures);
    return result;
}

// The planes in which picture `picture` of `a` differs from the same picture of `b`.
std::vector<int> differingPlanes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const YuvLayout& layout,
                                 size_t picture)
{
    std::vector<int> planes;
    for (int plane = 0; plane < 3; plane++)
    {
        PlaneView pa = planeOf(a, layout, picture, plane), pb = planeOf(b, layout, picture, plane);
        // Compares planeBytes bytes in one go from the start of each plane, without bounds checks;
        // both buffers must hold picture `picture` completely.
        if (!std::equal(pa.data, pa.data + layout.planeBytes(plane), pb.data))
            planes.push_back(plane);
    }
    return planes;
}

// For a message: planes 0 and 2 give "Y Cr".
std::string planeList(const std::vector<int>& planes)
{
    std::string text;
    for (int plane : planes)
        text += std::string(text.empty() ? "" : " ") + kPlaneNames[plane];
    return text.empty() ? "none" : text;
}

// Output positions of the output pictures, in decoding order.
std::vector<size_t> outputPositionsInDecodingOrder(const StreamIndex& index)
{
    // The outer loop follows index.pictures and sets the order of the result; the inner one finds
    // where each picture is shown. If the pictures decoded have POC 0, 4, 2, the output order is
    // 0, 2, 4 and the result is 0, 2, 1. The sequence number is compared as well because POC
    // values can repeat in a later sequence.
    const std::vector<CodedPicture> shown = index.outputOrder();
    std::vector<size_t> positions;
    for (const CodedPicture& coded : index.pictures)
        for (size_t i = 0; i < shown.size(); i++)
            if (coded.output && shown[i].sequence == coded.sequence && shown[i].poc == coded.poc)
                positions.push_back(i);
    return positions;
}

// Adds a problem unless every difference of `decoded` from `recon` (pictures of the same size)
// is one that `fault` may cause.
void checkFaultDifferences(const std::string& label, const SecondDecoderFault& fault, const std::vector<uint8_t>& recon,
                           const std::vector<uint8_t>& decoded, const YuvLayout& layout, const StreamIndex& index,
                           std::vector<std::string>& problems)
{
    const std::vector<size_t> order = outputPositionsInDecodingOrder(index);
    // Each output picture must have got exactly one position. If some found none, or a repeated
    // sequence and POC matched several times, the first faulty picture in decoding order cannot be
    // determined.
    if (order.size() != pictureCount(recon, layout))
    {
        problems.push_back(label + "'s pictures differ from the reconstruction, and the stream's " +
                           std::to_string(order.size()) + " output pictures cannot be put in decoding order");
        return;
    }
    // Only the first picture in decoding order that differs is checked by position. Later pictures
    // may predict from it, and motion can carry its wrong samples to places the fault itself
    // cannot reach. The plane check still applies to all pictures.
    bool firstFound = false;
    for (size_t picture : order)
    {
        const std::vector<int> planes = differingPlanes(recon, decoded, layout, picture);
        for (int plane : planes)
        {
            const std::string place = label + " picture " + std::to_string(picture) + " plane " + kPlaneNames[plane];
            if (std::find(fault.planes.begin(), fault.planes.end(), plane) == fault.planes.end())
            {
                problems.push_back(place + " differs from the reconstruction; its fault (" + fault.what + ") touches " +
                                   planeList(fault.planes) + " only");
                return;
            }
            // A fault without a `where` function is limited by its planes alone.
            if (firstFound || !fault.where)
                continue;
            // `where` is asked with coordinates of the plane itself, so in chroma they are not
            // luma positions. The first sample it rejects ends the check, which keeps the report
            // to one problem.
            PlaneView r = planeOf(recon, layout, picture, plane), d = planeOf(decoded, layout, picture, plane);
            for (int y = 0; y < r.height; y++)
                for (int x = 0; x < r.width; x++)
                    if (r.data[y * r.stride + x] != d.data[y * d.stride + x] && !fault.where(plane, x, y))
                    {
                        problems.push_back(place + " differs from the reconstruction at (" + std::to_string(x) + ", " +
                                           std::to_string(y) + "), where its fault (" + fault.what + ") cannot");
                        return;
                    }
        }
        // Set only after the plane loop, so that all differing planes of the first wrong picture
        // are checked by position, not just the first of them.
        firstFound = firstFound || !planes.empty();
    }
}

// The second decoder (ffmpeg, which checks MD5 hash SEI itself and prints any mismatch) must give
// the reconstruction's pictures, or differ only as a fault the case may meet; its own reports of
// that fault are then expected.
void judgeSecondDecoder(const std::string& program, const ConformanceCase& c, const EncodeOutcome& encoded,
                        const StreamIndex& index, const TempDir& dir, const std::string& tag,
                        const SecondDecoderFault* fault, std::vector<std::string>& problems)
{
    // The program's file name serves as the label in messages and as part of the output name,
    // which keeps this file apart from the other decoder's "-decoded.yuv".
    const std::string label = std::filesystem::path(program).filename().string();
    const std::string output = dir.file(tag + "-" + label + ".yuv");
    // At "-v error" ffmpeg prints errors only, so each line on stderr can count as a complaint.
    // Passthrough keeps it from repeating or dropping pictures to fit a frame rate, which would
    // shift the comparison by position. The pixel format gives samples of the size layoutOf
    // expects.
    const std::vector<std::string> argv = { program, "-nostdin", "-hide_banner", "-v", "error", "-threads", "1",
                                            "-err_detect", "crccheck+explode", "-i", dir.file(tag + ".hevc"),
                                            "-f", "rawvideo", "-pix_fmt", c.codedDepth > 8 ? "yuv420p10le" : "yuv420p",
                                            "-fps_mode", "passthrough",
                                            "-y", output };
    // A failed exit goes straight into `problems`, even where a fault is expected; only the
    // printed complaints can be excused below.
    DecoderRun run = runDecoder(label, argv, output, problems);
    const std::vector<uint8_t>& decoded = run.pictures;

    const YuvLayout layout = layoutOf(c);
    const bool exact = decoded == encoded.recon;
    // Where a fault may explain wrong pictures, the decoder's reports of them are expected.
    if (!fault || exact)
        problems.insert(problems.end(), run.complaints.begin(), run.complaints.end());
    if (exact)
    {
        // A fault marked certain has to show. If the output is exact, the entry no longer
        // describes this decoder and would go on excusing differences, so that is a problem too.
        if (fault && fault->certain)
            problems.push_back(label + " no longer shows its fault (" + fault->what +
                               ") on this case: it decodes the reconstruction exactly");
        return;
    }
    // Equal sizes come first because checkFaultDifferences reads both buffers at the same picture
    // positions.
    if (decoded.size() != encoded.recon.size())
        problems.push_back(label + " gave " + std::to_string(decoded.size()) + " bytes of pictures, expected " +
                           std::to_string(encoded.recon.size()));
    else if (!fault)
        problems.push_back(label + "'s pictures differ from the reconstruction: " +
                           compareYuv(encoded.recon, decoded, layout).describe());
    else
        checkFaultDifferences(label, *fault, encoded.recon, decoded, layout, index, problems);
}

} // namespace

// Takes the first `pictures` pictures of a loaded clip as a source with samples of its own.
VideoSource rawVideoSource(const RawVideo& video, int pictures, const std::string& clipName)
{
    // A clip that could not be loaded, or is too short, becomes a source whose clip name starts
    // with "unreadable-". encodeCase hands that name to the encoder as an input file, so the
    // failure shows in the case's own report.
    if (video.pictures() < size_t(pictures))
        return VideoSource{ "unreadable-" + clipName, Pattern::Flat, video.layout.width, video.layout.height, pictures };
    std::vector<uint8_t> samples(video.samples.begin(), video.samples.begin() + pictures * video.layout.pictureBytes());
    return VideoSource{ "", Pattern::Flat, video.layout.width, video.layout.height, pictures, std::move(samples) };
}

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of the bytes of the struct.
void PrintTo(const ConformanceCase& c, std::ostream* out) { *out << c.name; }

// The path is fixed when the tests are built, but whether the program can be executed is asked at
// run time. An empty result makes judgeEncoding skip the second decoder.
std::string secondDecoderProgram()
{
    const std::string program = OVRA_SECOND_DECODER;
    return access(program.c_str(), X_OK) == 0 ? program : std::string();
}

// The last line gets its newline too, and an empty list gives an empty text.
std::string joinLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Keeps each non-empty line except those that begin with "nFrames decoded:". Searching backwards
// from position 0 can match only at the start, so a line with these words further on is kept.
std::vector<std::string> decoderComplaints(const std::string& stderrText)
{
    std::vector<std::string> complaints;
    std::istringstream lines(stderrText);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line.rfind("nFrames decoded:", 0) != 0)
            complaints.push_back(line);
    return complaints;
}

// Builds the command line, runs the encoder and loads what it wrote. The files are named after
// `tag`, so two encodes in one directory need different tags or the later one overwrites the
// earlier one's files. Failures are recorded in the outcome's problems, not thrown.
EncodeOutcome encodeCase(const ConformanceTools& tools, const ConformanceCase& c, const TempDir& dir,
                         const std::string& tag, const std::vector<std::string>& extraArgs,
                         const std::function<bool(const std::string&)>& interruptWhen, int interruptSignal)
{
    EncodeOutcome outcome;
    const VideoSource& source = c.source;
    std::vector<std::string> argv = { tools.encoder };
    // Three kinds of source: a named clip is read from the clip directory, while samples held in
    // memory, or else a synthetic pattern, are first written to a raw file. Such a file has no
    // header, so size, frame rate and a depth other than 8 must be given as options.
    if (source.clip.empty())
    {
        std::string input = dir.file(tag + "-input.yuv");
        const std::vector<uint8_t> samples = source.samples.empty()
            ? makeSyntheticVideo(source.pattern, source.width, source.height, source.pictures)
            : source.samples;
        if (!writeFile(input, samples))
        {
            outcome.problems.push_back("cannot write " + input);
            return outcome;
        }
        argv.insert(argv.end(), { input, "--input-res", std::to_string(source.width) + "x" + std::to_string(source.height),
                                  "--fps", "30" });
        if (source.depth != 8)
            argv.insert(argv.end(), { "--input-depth", std::to_string(source.depth) });
    }
    else
        argv.push_back(tools.clipDir + "/" + source.clip);
    if (c.codedDepth != source.depth)
        argv.insert(argv.end(), { "--output-depth", std::to_string(c.codedDepth) });

    std::string stream = dir.file(tag + ".hevc"), recon = dir.file(tag + "-recon.yuv");
    argv.insert(argv.end(), { "-o", stream, "--recon", recon, "--hash", std::to_string(c.hash), "--frames",
                              std::to_string(source.pictures), "--no-progress" });
    // The case's own options come after the general ones, and those of a single run last.
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());

    outcome.command = commandLine(argv);
    ProcessResult run = runProcess(argv, 120, interruptWhen, { interruptSignal });
    outcome.encoderErr = run.err;
    outcome.exitStatus = run.exitStatus;
    // Exit status 130 is accepted only when the caller asked for an interruption. The stream and
    // the reconstruction are then loaded as after a full run, so the part encoded so far can be
    // judged.
    const bool interrupted = interruptWhen && run.exitStatus == 130;
    if (!run.exited || (run.exitStatus != 0 && !interrupted))
        outcome.problems.push_back("encoder " + run.describe() + ": " + outcome.command + "\n" + tail(run.err, 10));
    else if (!readFile(stream, outcome.stream) || !readFile(recon, outcome.recon))
        outcome.problems.push_back("encoder left no stream or no reconstruction: " + outcome.command);
    return outcome;
}

// Holds an encode against the decoders and its own headers. `dir` and `tag` must be those given to
// encodeCase, because the decoders read the stream from its file while the index is built from the
// copy in `encoded`.
std::vector<std::string> judgeEncoding(const ConformanceTools& tools, const ConformanceCase& c,
                                       const EncodeOutcome& encoded, const TempDir& dir, const std::string& tag,
                                       const SecondDecoderFault* secondDecoderFault)
{
    // After a failed encode the files may be missing or incomplete, and each later check would
    // only repeat that failure in other words.
    std::vector<std::string> problems = encoded.problems;
    if (!problems.empty())
        return problems;

    std::string decodedPath = dir.file(tag + "-decoded.yuv");
    std::vector<std::string> argv = { tools.decoder, "-q", "-o", decodedPath, dir.file(tag + ".hevc") };
    DecoderRun run = runDecoder("decoder", argv, decodedPath, problems);
    problems.insert(problems.end(), run.complaints.begin(), run.complaints.end());
    const std::vector<uint8_t>& decoded = run.pictures;

    YuvLayout layout = layoutOf(c);
    // Both files are measured against the expected count, not just against each other: an encoder
    // that dropped a picture from stream and reconstruction alike would still pass the comparison
    // below.
    for (const auto& [what, file] : { std::pair<const char*, const std::vector<uint8_t>*>{ "decoded", &decoded },
                                      { "reconstructed", &encoded.recon } })
    {
        if (file->size() % layout.pictureBytes() != 0)
            problems.push_back(std::string(what) + " file of " + std::to_string(file->size()) +
                               " bytes is no whole number of pictures");
        if (pictureCount(*file, layout) != size_t(c.expectedPictures))
            problems.push_back(std::string(what) + " pictures: " + std::to_string(pictureCount(*file, layout)) +
                               ", expected " + std::to_string(c.expectedPictures));
    }
    YuvMismatch mismatch = compareYuv(encoded.recon, decoded, layout);
    if (mismatch.kind != YuvMismatch::None)
        problems.push_back("decoded pictures differ from the reconstruction: " + mismatch.describe());

    StreamIndex index = indexStream(encoded.stream);
    problems.insert(problems.end(), index.errors.begin(), index.errors.end());
    // Without this the loop below would run zero times and a stream with no SPS would pass its
    // checks unnoticed.
    if (index.spsList.empty())
        problems.push_back("stream has no SPS");
    for (const SpsInfo& sps : index.spsList)
    {
        if (sps.width != c.source.width || sps.height != c.source.height)
            problems.push_back("SPS picture size " + std::to_string(sps.width) + "x" + std::to_string(sps.height));
        if (sps.bitDepthLuma != c.codedDepth || sps.bitDepthChroma != c.codedDepth)
            problems.push_back("SPS bit depths " + std::to_string(sps.bitDepthLuma) + " and " +
                               std::to_string(sps.bitDepthChroma) + ", expected " + std::to_string(c.codedDepth));
        // 10-bit samples are Main10 (profile 2), which no Main decoder takes: flag 1 must stay clear.
        const bool main10 = sps.profileIdc == 2 && (sps.profileCompatibility & 6u) == 4u;
        // Fails in both directions: 10-bit samples without the Main10 marks, and 8-bit samples
        // with them. Flags of 4 pass for 10 bits, since 4 & 6 is 4; flags of 6 fail, since bit 1
        // is set as well.
        if ((c.codedDepth > 8) != main10)
            problems.push_back("SPS profile " + std::to_string(sps.profileIdc) + " with compatibility flags " +
                               std::to_string(sps.profileCompatibility) + " for " + std::to_string(c.codedDepth) +
                               "-bit samples");
    }
    checkHashes(c, index, decoded, problems);
    // Looked up once per test program, on the first call to get this far, and reused for all later
    // cases.
    static const std::string secondDecoder = secondDecoderProgram();
    if (!secondDecoder.empty())
        judgeSecondDecoder(secondDecoder, c, encoded, index, dir, tag, secondDecoderFault, problems);
    return problems;
}

// Checks that option sets which must not change the result give the same bytes. `variants` needs
// at least one entry, since the first is the reference for the others.
std::vector<std::string> judgeIdenticalVariants(const ConformanceTools& tools, const ConformanceCase& c,
                                                const std::vector<std::vector<std::string>>& variants,
                                                const TempDir& dir)
{
    std::vector<EncodeOutcome> outcomes;
    for (size_t i = 0; i < variants.size(); i++)
        outcomes.push_back(encodeCase(tools, c, dir, "run" + std::to_string(i), variants[i]));

    // Only the first run goes through the decoders. A run with the same stream and reconstruction
    // would be judged alike, so comparing bytes is enough for the rest.
    std::vector<std::string> problems = judgeEncoding(tools, c, outcomes[0], dir, "run0");
    for (size_t i = 1; i < outcomes.size(); i++)
    {
        std::string variant = commandLine(variants[i]) + " against " + commandLine(variants[0]);
        // Two failed runs can both have an empty stream and compare as equal, so each run's own
        // problems have to be added as well.
        problems.insert(problems.end(), outcomes[i].problems.begin(), outcomes[i].problems.end());
        if (outcomes[i].stream != outcomes[0].stream)
            problems.push_back("stream differs: " + variant);
        if (outcomes[i].recon != outcomes[0].recon)
            problems.push_back("reconstruction differs: " + variant);
    }
    return problems;
}

} // namespace conformance
