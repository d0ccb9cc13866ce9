// Raw planar 4:2:0 writer.
#include "yuvoutput.h"

using namespace ovra;

// Leaves all the work to the base class and writes no stream header, so the first picture starts
// at byte 0.
YUVOutput::YUVOutput(const char* fileName, int width, int height, int bitDepth)
    : Output(fileName, width, height, bitDepth)
{
}
