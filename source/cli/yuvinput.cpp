// Raw planar 4:2:0 reader.
#include "yuvinput.h"

#include <cstdint>

using namespace ovra;

// Reads pictures from a stream without any header, so setDimensions must come before reading,
// skipping or counting; until then pictureBytes is 0 and readPicture returns false. That byte
// count is the step skipFrames seeks by on regular files, the divisor in guessFrameCount and the
// buffer size in readPicture. The planes handed out point into the reader's buffer, which the next
// read overwrites.
YUVInput::YUVInput(const char* fileName)
    : m_in(openInputStream(fileName, m_file))
    , m_seekable(isRegularFile(fileName))
    , m_opened(!m_in.fail())
    , m_width(0)
    , m_height(0)
    , m_depth(8)
    , m_buffer(nullptr)
    , m_bufferBytes(0)
    , m_nextPicture(0)
{
}

YUVInput::~YUVInput()
{
    ovra_free(m_buffer);
}

void YUVInput::setDimensions(int width, int height)
{
    m_width = width;
    m_height = height;
}

// Bytes of one picture; 0 for sizes that describe no picture, or whose byte count does not fit.
int64_t YUVInput::pictureBytes() const
{
    if (m_width <= 0 || m_height <= 0)
        return 0;
    const int64_t samples = (int64_t)m_width * m_height;
    // Keeps the multiplication by 3 below from overflowing.
    if (samples > INT64_MAX / 3)
        return 0;
    int64_t bytesPerSample = m_depth > 8 ? 2 : 1;
    return samples * 3 / 2 * bytesPerSample;
}

void YUVInput::skipFrames(int count)
{
    if (m_seekable)
    {
        // Skipping past the end stops at the end; the product is formed only when it fits there.
        const int64_t bytes = pictureBytes();
        const int64_t left = bytesLeft(m_in);
        // With 10 pictures left, a count of 25 seeks to the end, while a count of 4 moves on by
        // four pictures.
        m_in.seekg(bytes && count > left / bytes ? left : bytes * count, std::ios::cur);
        m_nextPicture += count;
        return;
    }
    ovra_picture_t picture;
    for (int i = 0; i < count && readPicture(picture); i++)
        ;
}

bool YUVInput::readPicture(ovra_picture_t& picture)
{
    const int64_t bytes = pictureBytes();
    if (!bytes || isFail())
        return false;
    // A changed size or depth replaces the buffer, which ends the validity of planes handed out
    // before.
    if (m_bufferBytes != bytes)
    {
        ovra_free(m_buffer);
        m_buffer = (uint8_t*)ovra_malloc((size_t)bytes);
        m_bufferBytes = m_buffer ? bytes : 0;
        if (!m_buffer)
        {
            m_error = "no memory for a picture of this size";
            return false;
        }
    }

    const int bytesPerSample = m_depth > 8 ? 2 : 1;
    const int64_t lumaBytes = (int64_t)m_width * m_height * bytesPerSample;
    picture.planes[0] = m_buffer;
    picture.planes[1] = m_buffer + lumaBytes;
    // Each chroma plane takes a quarter of the luma bytes. For 352x288 at 10 bits, luma is 202752
    // bytes, the third plane starts at 253440 and the picture ends at 304128.
    picture.planes[2] = m_buffer + lumaBytes * 5 / 4;
    picture.stride[0] = m_width * bytesPerSample;
    picture.stride[1] = picture.stride[2] = picture.stride[0] / 2;
    picture.bitDepth = m_depth;

    m_in.read(reinterpret_cast<char*>(m_buffer), bytes);
    if (m_in.good())
    {
        m_nextPicture++;
        return true;
    }
    // A clean end shows as eof with no byte read; a partial picture or another stream error is
    // recorded and blocks further reads.
    if (m_in.gcount() || !m_in.eof())
        m_error = truncationError(m_nextPicture, m_in.gcount(), bytes);
    return false; // without an error: the file ends after a whole picture
}

int YUVInput::guessFrameCount()
{
    const int64_t bytes = pictureBytes();
    // Also keeps the division below from dividing by zero.
    if (!bytes || !m_opened)
        return 0;
    if (!m_seekable)
        return -1;
    return (int)(bytesLeft(m_in) / bytes);
}
