// Feeds arbitrary bytes to the YUV4MPEG2 reader as a file: header, picture count, skips and reads.
#include "FuzzFile.h"
#include "y4minput.h"

using namespace ovra;

// Keeps the sample reads from being optimised away.
static volatile unsigned g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzFile file(data, size);
    Y4MInput* input = new Y4MInput(file.name());
    if (!input->isFail())
    {
        input->getRate();
        input->guessFrameCount();
        // The first byte, when a header follows, picks how many pictures to skip.
        input->skipFrames(size ? data[0] % 3 : 0);
        ovra_picture_t picture;
        while (input->readPicture(picture))
            g_sink += touchPicture(picture, input->getWidth(), input->getHeight());
        input->isEof();
    }
    else
        input->getError();
    input->release();
    return 0;
}
