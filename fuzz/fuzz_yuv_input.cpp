// Feeds arbitrary bytes to the raw 4:2:0 reader as a file. The first five bytes choose the
// picture size (two little-endian 11-bit values, 0 included) and the depth; the rest is the file.
#include "FuzzFile.h"
#include "yuvinput.h"

using namespace ovra;

// Keeps the sample reads from being optimised away.
static volatile unsigned g_sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const int width = (data[0] | data[1] << 8) & 0x7ff;
    const int height = (data[2] | data[3] << 8) & 0x7ff;
    const int depth = data[4] & 1 ? 10 : 8;
    const int skip = data[4] >> 1 & 3;

    FuzzFile file(data + 5, size - 5);
    YUVInput* input = new YUVInput(file.name());
    if (!input->isFail())
    {
        input->setDimensions(width, height);
        input->setBitDepth(depth);
        input->guessFrameCount();
        input->skipFrames(skip);
        ovra_picture_t picture;
        while (input->readPicture(picture))
            g_sink += touchPicture(picture, width, height);
    }
    input->release();
    return 0;
}
