// Writer selection by file name, and the file handling and picture placement both formats share.
#include "output.h"
#include "SampleDepth.h"
#include "input.h"
#include "yuvoutput.h"
#include "y4moutput.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

using namespace ovra;

// Selects a writer by file name and puts each picture at its display position. writePicture()
// takes one of two routes: in a regular file it seeks to the picture's slot, while other streams
// get pictures in POC order, early ones waiting packed in a map. Both routes fetch rows through
// fileRow(), which converts the sample depth, and put the format's frame marker before the planes.
// close() has to come last, since it writes what is still held back, closes the gaps in a regular
// file and reports failure.
Output* Output::open(const char* fileName, int width, int height, int bitDepth, double frameRate)
{
    if (isY4MFileName(fileName))
        return new Y4MOutput(fileName, width, height, bitDepth, frameRate);
    return new YUVOutput(fileName, width, height, bitDepth);
}

Output::Output(const char* fileName, int width, int height, int bitDepth)
    : m_out(&m_ofs)
    , m_depth(bitDepth)
    , m_width(width)
    , m_height(height)
    , m_inPlace(false)
    , m_headerEnd(0)
    , m_nextPoc(0)
    , m_row((size_t)std::max(width, 0) * 2)
{
    if (isStandardStreamName(fileName))
    {
#ifdef _WIN32
        // In text mode Windows would write every 0x0A sample byte as two bytes and shift all that
        // follows.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        m_out = &std::cout;
        m_inPlace = false;
    }
    else
    {
        m_ofs.open(fileName, std::ios::out | std::ios::binary | std::ios::trunc);
        // Asked after the open, which creates a missing file, so that a new name already counts as
        // the file it has become.
        m_inPlace = isRegularFile(fileName);
        if (m_inPlace)
            m_fileName = fileName;
    }
}

void Output::writeStreamHeader(const std::string& header)
{
    if (!m_out->good())
        return;
    m_out->write(header.data(), (std::streamsize)header.size());
    // Slots are counted from here; a format without a header leaves it at 0.
    m_headerEnd = (std::streamoff)header.size();
}

bool Output::close()
{
    // Pictures still held back follow a picture that never came (a lost one): written in order.
    for (const auto& held : m_heldBack)
        writePacked(held.second);
    m_heldBack.clear();
    // moveDownOverHoles() rereads the file through a second stream, which would miss bytes still
    // buffered in this one.
    m_out->flush();
    const bool holes = m_inPlace && hasHoles();
    bool written = m_out->good() && (!holes || moveDownOverHoles());
    if (m_ofs.is_open())
        m_ofs.close();
    // Closing flushes once more and sets the fail bit when that goes wrong, so the result is only
    // known now.
    written = written && !m_ofs.fail();
    std::error_code error;
    if (written && holes)
        std::filesystem::resize_file(
            m_fileName, (uintmax_t)(m_headerEnd + (int64_t)m_writtenPocs.size() * frameBytes()), error);
    return written && !error;
}

bool Output::hasHoles() const
{
    // Distinct POCs from 0 up have no gap exactly when their count is the highest plus one: {0, 1,
    // 2} gives 3 <= 2, no hole, {0, 1, 3} gives 3 <= 3, a hole.
    return !m_writtenPocs.empty() && m_writtenPocs.size() <= (size_t)*m_writtenPocs.rbegin();
}

bool Output::moveDownOverHoles()
{
    // Each picture moves to a slot at or below its own, one whose picture has already moved.
    std::ifstream in(m_fileName, std::ios::in | std::ios::binary);
    std::vector<char> frame((size_t)frameBytes());
    int64_t slot = 0;
    // The set iterates in ascending POC, so nothing still unread is overwritten: with POCs 0, 2
    // and 3, picture 2 goes to slot 1, then picture 3 to slot 2, already copied.
    for (int poc : m_writtenPocs)
    {
        if (poc != slot)
        {
            in.seekg(m_headerEnd + poc * frameBytes());
            in.read(frame.data(), (std::streamsize)frame.size());
            m_out->seekp(m_headerEnd + slot * frameBytes());
            m_out->write(frame.data(), (std::streamsize)frame.size());
        }
        slot++;
    }
    m_out->flush();
    return in.good() && m_out->good();
}

bool Output::writePicture(const ovra_picture_t& picture)
{
    if (isFail() || picture.bitDepth < 8 || picture.bitDepth > 16)
        return false;
    if (m_inPlace)
    {
        // A seek past the end leaves a gap that a later picture fills or close() removes.
        // frameBytes() is 64-bit, so the product does not overflow int.
        m_out->seekp(m_headerEnd + picture.poc * frameBytes());
        writeFrame(picture);
        m_writtenPocs.insert(picture.poc);
        return m_out->good();
    }
    if (picture.poc != m_nextPoc)
    {
        // Held as a copy, since the caller's planes need not outlive this call. A failure to write
        // it shows only in a later call or in close().
        m_heldBack[picture.poc] = pack(picture);
        return true;
    }
    writeFrame(picture);
    // One picture can release several: with 2 and 3 held back, writing 1 also writes both and
    // leaves m_nextPoc at 4.
    for (m_nextPoc++; !m_heldBack.empty() && m_heldBack.begin()->first == m_nextPoc; m_nextPoc++)
    {
        writePacked(m_heldBack.begin()->second);
        m_heldBack.erase(m_heldBack.begin());
    }
    return m_out->good();
}

const uint8_t* Output::fileRow(const ovra_picture_t& picture, int plane, int row, int width)
{
    const uint8_t* start = picture.planes[plane] + (intptr_t)row * picture.stride[plane];
    if (picture.bitDepth == m_depth)
        return start;
    for (int x = 0; x < width; x++)
        writeSample(m_row.data(), x, m_depth,
                    convertSampleDepth(readSample(start, x, picture.bitDepth), picture.bitDepth, m_depth));
    // The one row buffer is reused, so the result holds only until the next call; both callers use
    // it up at once.
    return m_row.data();
}

void Output::writeFrame(const ovra_picture_t& picture)
{
    const int bytesPerSample = m_depth > 8 ? 2 : 1;
    m_out->write(frameMarker(), (std::streamsize)strlen(frameMarker()));
    for (int plane = 0; plane < 3; plane++)
    {
        int planeWidth = plane ? m_width / 2 : m_width;
        int planeHeight = plane ? m_height / 2 : m_height;
        for (int row = 0; row < planeHeight; row++)
            m_out->write(reinterpret_cast<const char*>(fileRow(picture, plane, row, planeWidth)),
                         (std::streamsize)planeWidth * bytesPerSample);
    }
}

std::vector<uint8_t> Output::pack(const ovra_picture_t& picture)
{
    const int bytesPerSample = m_depth > 8 ? 2 : 1;
    std::vector<uint8_t> planes;
    planes.reserve((size_t)m_width * m_height * 3 / 2 * bytesPerSample);
    for (int plane = 0; plane < 3; plane++)
    {
        int planeWidth = plane ? m_width / 2 : m_width;
        int planeHeight = plane ? m_height / 2 : m_height;
        for (int row = 0; row < planeHeight; row++)
        {
            const uint8_t* start = fileRow(picture, plane, row, planeWidth);
            planes.insert(planes.end(), start, start + (size_t)planeWidth * bytesPerSample);
        }
    }
    return planes;
}

int64_t Output::frameBytes() const
{
    // Must equal what writeFrame() puts out, or slots would overlap. A 64x48 picture at 8 bits has
    // 4608 sample bytes, 4614 with the marker "FRAME\n"; at 10 bits 9216 and 9222.
    return (int64_t)m_width * m_height * 3 / 2 * (m_depth > 8 ? 2 : 1) + (int64_t)strlen(frameMarker());
}

void Output::writePacked(const std::vector<uint8_t>& planes)
{
    m_out->write(frameMarker(), (std::streamsize)strlen(frameMarker()));
    m_out->write(reinterpret_cast<const char*>(planes.data()), (std::streamsize)planes.size());
}
