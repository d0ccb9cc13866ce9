// Reconstruction writers: each picture lands at its display position, whatever order it comes in.
#ifndef OVRA_CLI_OUTPUT_H
#define OVRA_CLI_OUTPUT_H

#include "ovra.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace ovra {

class Output
{
public:
    // A YUV4MPEG2 writer for ".y4m" names, a raw 4:2:0 writer otherwise, of bitDepth-bit samples
    // (8, or 10 in little-endian 16-bit words); "-" writes to standard output. Never null, ask isFail().
    static Output* open(const char* fileName, int width, int height, int bitDepth, double frameRate);

    virtual ~Output() {}

    bool isFail() const { return (m_depth != 8 && m_depth != 10) || !m_out->good(); }
    void release() { delete this; }

    // Writes a picture (of 8 to 16 bits, converted to the file's depth) at the position of its POC;
    // false for a failed stream.
    // A regular file is written in place; a pipe or device in display order, pictures that come
    // early held back until those before them are written.
    bool writePicture(const ovra_picture_t& picture);

    // Flushes and closes the file; false when that or any earlier write failed. A regular file
    // that has holes (pictures that never came, as when the encoder fails with pictures coded out
    // of display order) is compacted first: the pictures written move down over the holes in
    // display order, as a pipe receives them, and the file is cut after the last.
    bool close();

protected:
    Output(const char* fileName, int width, int height, int bitDepth);

    // Starts the stream: the header of the format, if it has one. Called once by the constructor
    // of the format's class.
    void writeStreamHeader(const std::string& header);

    // Text written before each picture's planes ("FRAME\n" in YUV4MPEG2).
    virtual const char* frameMarker() const = 0;

    std::ofstream m_ofs;    // unused for standard output
    std::ostream* m_out;

    const int m_depth;

private:
    // Row `row` of a plane `width` samples wide at the file's depth: the picture's own bytes when
    // the depths agree, else converted into m_row.
    const uint8_t* fileRow(const ovra_picture_t& picture, int plane, int row, int width);
    // The marker and the three planes of a width x height 4:2:0 picture, row by row.
    void writeFrame(const ovra_picture_t& picture);
    // The planes packed without stride, for a picture held back.
    std::vector<uint8_t> pack(const ovra_picture_t& picture);
    void writePacked(const std::vector<uint8_t>& planes);
    // Bytes of one picture in the file, its marker included.
    int64_t frameBytes() const;
    // A regular file: a picture missing before the last one written.
    bool hasHoles() const;
    // The compaction close() does before cutting the file; false when a read or write failed.
    bool moveDownOverHoles();

    int            m_width;
    int            m_height;
    bool           m_inPlace;      // a regular file: each picture is written at its position
    std::streamoff m_headerEnd;    // position of the first picture
    int            m_nextPoc;      // in display order: the picture written next
    std::string    m_fileName;     // of a regular file, reread by moveDownOverHoles()
    std::set<int>  m_writtenPocs;  // of a regular file
    std::map<int, std::vector<uint8_t>> m_heldBack;
    std::vector<uint8_t> m_row;    // one converted row
};

} // namespace ovra

#endif // OVRA_CLI_OUTPUT_H
