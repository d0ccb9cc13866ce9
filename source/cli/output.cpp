// Writer selection by file name, and the file handling and plane writing both formats share.
#include "output.h"
#include "input.h"
#include "yuvoutput.h"
#include "y4moutput.h"

using namespace ovra;

Output* Output::open(const char* fileName, int width, int height, int bitDepth, double frameRate)
{
    if (isY4MFileName(fileName))
        return new Y4MOutput(fileName, width, height, frameRate);
    return new YUVOutput(fileName, width, height, bitDepth);
}

Output::Output(const char* fileName)
    : m_ofs(fileName, std::ios::out | std::ios::binary | std::ios::trunc)
{
}

bool Output::close()
{
    if (m_ofs.is_open())
        m_ofs.close();
    return !m_ofs.fail();
}

void Output::writePlanes(const ovra_picture_t& picture, int width, int height)
{
    for (int plane = 0; plane < 3; plane++)
    {
        int planeWidth = plane ? width / 2 : width;
        int planeHeight = plane ? height / 2 : height;
        for (int row = 0; row < planeHeight; row++)
            m_ofs.write(reinterpret_cast<const char*>(picture.planes[plane] + (intptr_t)row * picture.stride[plane]),
                      planeWidth);
    }
}
