// Reconstruction writers: each picture lands at its display position, whatever order it comes in.
#ifndef OVRA_CLI_OUTPUT_H
#define OVRA_CLI_OUTPUT_H

#include "ovra.h"

#include <fstream>

namespace ovra {

class Output
{
public:
    // A YUV4MPEG2 writer for ".y4m" names, a raw 4:2:0 writer otherwise; never null, ask isFail().
    static Output* open(const char* fileName, int width, int height, int bitDepth, double frameRate);

    virtual ~Output() {}

    virtual bool isFail() const { return !m_ofs.good(); }
    virtual void release() = 0;

    // Writes an 8-bit picture at the position of its POC; false for other depths or a failed stream.
    virtual bool writePicture(const ovra_picture_t& picture) = 0;

    // Flushes and closes the file; false when that or any earlier write failed.
    bool close();

protected:
    explicit Output(const char* fileName);

    // Writes the three planes of a width x height 4:2:0 picture row by row at the current position.
    void writePlanes(const ovra_picture_t& picture, int width, int height);

    std::ofstream m_ofs;
};

} // namespace ovra

#endif // OVRA_CLI_OUTPUT_H
