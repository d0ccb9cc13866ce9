// The ovra program: reads a video file, encodes it picture by picture and writes the stream.
#include "CLIOptions.h"
#include "interrupt.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

using namespace ovra;

static int s_nullInput = -1; // /dev/null, put in place of standard input by the first interrupt

// The status of a run ended by an interrupt, as shells report a program ended by SIGINT.
static const int INTERRUPTED_STATUS = 130;

// The first interrupt stops the encode after the pictures in hand; a second one ends the program.
static void sigint_handler(int)
{
    if (g_interrupted)
        _exit(INTERRUPTED_STATUS);
    g_interrupted = 1;
#ifndef _WIN32
    // A signal that lands after the loop's last look at the flag but before a read of a stalled
    // input starts would leave that read blocked: from here on standard input reads its end.
    if (s_nullInput >= 0)
        dup2(s_nullInput, STDIN_FILENO);
#endif
}

#ifndef _WIN32
static const int s_stopSignals[] = { SIGINT, SIGTERM, SIGHUP };

// Keeps the stop signals from the threads the encoder starts, so that they reach the main thread
// and interrupt its blocked reads and writes.
static void blockStopSignals(int how)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : s_stopSignals)
        sigaddset(&set, sig);
    pthread_sigmask(how, &set, nullptr);
}
#endif

// SIGTERM and SIGHUP stop the encode as SIGINT does. No SA_RESTART: a read of a stalled input or a
// write to a stalled output returns, and the loop sees the flag.
static void installStopHandlers()
{
#ifdef _WIN32
    signal(SIGINT, sigint_handler);
    signal(SIGTERM, sigint_handler);
#else
    s_nullInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = sigint_handler;
    sigemptyset(&action.sa_mask);
    for (int sig : s_stopSignals)
        sigaction(sig, &action, nullptr);
    blockStopSignals(SIG_UNBLOCK);
#endif
}

int main(int argc, char** argv)
{
    CLIOptions cliopt;
    ovra_param_t param;

    if (cliopt.parse(argc, argv, &param))
        return 1;

#ifndef _WIN32
    blockStopSignals(SIG_BLOCK);
#endif
    ovra_t* encoder = ovra_encoder_open(&param);
    if (!encoder)
    {
        cliopt.log(OVRA_LOG_ERROR, "failed to open encoder\n");
        return 1;
    }
    installStopHandlers();
#ifdef SIGPIPE
    // A closed pipe makes the write fail, so the run ends with an error rather than a signal.
    signal(SIGPIPE, SIG_IGN);
#endif

    ovra_nal_t* nals = nullptr;
    int nalCount = 0;
    // A stream without its parameter sets decodes to nothing: no picture is encoded without them.
    if (ovra_encoder_headers(encoder, &nals, &nalCount))
    {
        cliopt.log(OVRA_LOG_ERROR, "the encoder could not write the stream headers\n");
        ovra_encoder_close(encoder, nullptr);
        cliopt.closeOutputs();
        ovra_cleanup();
        return 1;
    }
    cliopt.writeNALs(nals, nalCount, nullptr);

    ovra_picture_t recon;
    uint32_t picturesOut = 0;
    int64_t picturesShown = 0; // one past the highest order count written

    bool encoderFailed = false; // the encoder refused a call (it has logged why); what it holds is flushed

    // Returns the number of pictures the call completed.
    auto encodeOne = [&](ovra_picture_t* picIn)
    {
        int completed = ovra_encoder_encode(encoder, &nals, &nalCount, picIn, &recon);
        if (completed < 0)
        {
            encoderFailed = true;
            return 0;
        }
        if (completed > 0)
        {
            picturesOut += completed;
            picturesShown = std::max(picturesShown, (int64_t)recon.poc + 1);
            cliopt.countOutputPicture(recon);
            cliopt.writeRecon(recon);
        }
        cliopt.writeNALs(nals, nalCount, completed > 0 ? &recon : nullptr);
        cliopt.printStatus(picturesOut, &param);
        return completed;
    };

    while (!g_interrupted && !cliopt.m_outputFailed && !encoderFailed)
    {
        ovra_picture_t* picIn = cliopt.nextPicture();
        encodeOne(picIn);
        if (!picIn)
            break;
    }
    const bool feedFailed = encoderFailed;
    while (!g_interrupted && !cliopt.m_outputFailed && encodeOne(nullptr) > 0)
        ;
    // An interrupt drops the pictures in flight, except those shown before a picture already
    // written (the B pictures coded after their later reference), so the stream has no gap.
    while (g_interrupted && !cliopt.m_outputFailed && picturesOut < picturesShown && encodeOne(nullptr) > 0)
        ;

    if (cliopt.m_progress)
        fprintf(stderr, "%*s\r", 79, "");

    if (encoderFailed)
    {
        const uint32_t accepted = feedFailed ? cliopt.m_picturesRead - 1 : cliopt.m_picturesRead;
        cliopt.log(OVRA_LOG_ERROR, "the encoder failed at input picture %u; the %u pictures encoded before it are written\n",
                   accepted, picturesOut);
    }

    double globalPsnr = 0.0;
    const double globalSsim = ovra_encoder_global_ssim(encoder);
    ovra_encoder_close(encoder, &globalPsnr);
    const bool outputsClosed = cliopt.closeOutputs();
    if (!outputsClosed && !g_interrupted)
    {
        ovra_cleanup();
        return 1;
    }

    if (g_interrupted)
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
    bool inputLost = !g_interrupted && cliopt.reportInputLoss();
    if (g_interrupted)
        return INTERRUPTED_STATUS;
    return logWritten && !inputLost && !encoderFailed ? 0 : 1;
}
