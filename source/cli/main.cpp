// The ovra program: reads a video file, encodes it picture by picture and writes the stream.
#include "CLIOptions.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace ovra;

static volatile sig_atomic_t b_ctrl_c = 0;

static void sigint_handler(int)
{
    b_ctrl_c = 1;
}

int main(int argc, char** argv)
{
    CLIOptions cliopt;
    ovra_param_t param;

    if (cliopt.parse(argc, argv, &param))
        return 1;

    ovra_t* encoder = ovra_encoder_open(&param);
    if (!encoder)
    {
        cliopt.log(OVRA_LOG_ERROR, "failed to open encoder\n");
        return 1;
    }
    signal(SIGINT, sigint_handler);
#ifdef SIGPIPE
    // A closed pipe makes the write fail, so the run ends with an error rather than a signal.
    signal(SIGPIPE, SIG_IGN);
#endif

    ovra_nal_t* nals = nullptr;
    int nalCount = 0;
    if (!ovra_encoder_headers(encoder, &nals, &nalCount))
        cliopt.writeNALs(nals, nalCount);

    ovra_picture_t recon;
    uint32_t picturesOut = 0;
    int64_t picturesShown = 0; // one past the highest order count written

    // Returns the number of pictures the call completed.
    auto encodeOne = [&](ovra_picture_t* picIn)
    {
        int completed = ovra_encoder_encode(encoder, &nals, &nalCount, picIn, &recon);
        if (completed > 0)
        {
            picturesOut += completed;
            picturesShown = std::max(picturesShown, (int64_t)recon.poc + 1);
            cliopt.countOutputPicture(recon);
            cliopt.writeRecon(recon);
        }
        cliopt.writeNALs(nals, nalCount);
        cliopt.printStatus(picturesOut, &param);
        return completed;
    };

    while (!b_ctrl_c && !cliopt.m_outputFailed)
    {
        ovra_picture_t* picIn = cliopt.nextPicture();
        encodeOne(picIn);
        if (!picIn)
            break;
    }
    while (!b_ctrl_c && !cliopt.m_outputFailed && encodeOne(nullptr) > 0)
        ;
    // An interrupt drops the pictures in flight, except those shown before a picture already
    // written (the B pictures coded after their later reference), so the stream has no gap.
    while (b_ctrl_c && !cliopt.m_outputFailed && picturesOut < picturesShown && encodeOne(nullptr) > 0)
        ;

    if (cliopt.m_progress)
        fprintf(stderr, "%*s\r", 79, "");

    double globalPsnr = 0.0;
    const double globalSsim = ovra_encoder_global_ssim(encoder);
    ovra_encoder_close(encoder, &globalPsnr);
    if (!cliopt.closeOutputs())
    {
        ovra_cleanup();
        return 1;
    }

    if (b_ctrl_c)
        fprintf(stderr, "aborted at input frame %d, output frame %d\n", (int)(cliopt.m_picturesRead + cliopt.m_frameSkip),
                (int)picturesOut);

    double elapsed = (ovra_mdate() - cliopt.m_startTime) / 1000000.0;
    double fps = picturesPerSecond(picturesOut, elapsed);
    // The rate of what was written: after an interrupt, pictures read but still in flight are dropped.
    double kbps = bitrateKbps(cliopt.m_totalBytes, picturesOut, ovra_frame_rate(&param));
    cliopt.printSummary(picturesOut, elapsed, fps, kbps, param);

    ovra_cleanup();
    bool logWritten = cliopt.writeCSVLine(argc, argv, elapsed, fps, kbps, globalPsnr, globalSsim, param);
    // The pictures a damaged input still gave are encoded, but the run did not encode the input.
    bool inputLost = !b_ctrl_c && cliopt.reportInputLoss();
    return logWritten && !inputLost ? 0 : 1;
}
