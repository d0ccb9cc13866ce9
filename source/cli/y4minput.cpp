// YUV4MPEG2 reader.
#include "y4minput.h"

#include <climits>
#include <cstdio>
#include <cstring>

using namespace ovra;

namespace {

// A stream header longer than this is taken for a file of another kind.
const size_t MAX_HEADER_LENGTH = 4096;

// Parses a run of decimal digits that fits a positive int; false for anything else.
bool parseDigits(const std::string& text, int& value)
{
    // Ten digits are the length of INT_MAX, so longer text is refused before the 64-bit sum could
    // overflow. "4294967296" passes here and fails the range test below. On failure value stays
    // untouched.
    if (text.empty() || text.size() > 10)
        return false;
    int64_t result = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    if (result > INT_MAX)
        return false;
    value = (int)result;
    return true;
}

} // namespace

// Parses the stream header at once, so size, depth and rate are known as soon as the object
// exists. A fault does not throw; it stays in m_error and turns isFail() true.
Y4MInput::Y4MInput(const char* fileName)
    : m_in(openInputStream(fileName, m_file))
    , m_seekable(isRegularFile(fileName))
    , m_opened(!m_in.fail())
    , m_width(0)
    , m_height(0)
    , m_depth(8)
    , m_rateNum(0)
    , m_rateDenom(0)
    , m_buffer(nullptr)
    , m_nextPicture(0)
{
    if (m_opened)
        parseHeader();
}

Y4MInput::~Y4MInput()
{
    ovra_free(m_buffer);
}

double Y4MInput::getRate() const
{
    // Without an F tag the denominator is still 0, and the rate is reported as 0 instead of
    // dividing by it.
    return m_rateDenom ? (double)m_rateNum / m_rateDenom : 0;
}

void Y4MInput::parseHeader()
{
    std::string header;
    int c;
    // Reaching the length limit leaves an ordinary character in c, so an endless first line and an
    // early end of file both fail the newline test below.
    while ((c = m_in.get()) != EOF && c != '\n' && header.size() < MAX_HEADER_LENGTH)
        header += (char)c;
    if (c != '\n')
    {
        m_error = "no YUV4MPEG2 stream header";
        return;
    }

    size_t start = header.find(' ');
    // Without a space start is npos and the whole line is compared; a bare signature passes here
    // and fails later for its missing width.
    if (header.compare(0, start, "YUV4MPEG2"))
    {
        m_error = "no YUV4MPEG2 signature";
        return;
    }
    while (start != std::string::npos)
    {
        size_t end = header.find(' ', start + 1);
        // In "YUV4MPEG2 W64 H48" the spaces are at 9 and 13, so the first tag has 13 - 9 - 1 = 3
        // characters, "W64".
        std::string tag = header.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        // Two spaces in a row give an empty tag, which is skipped because parseTag() reads tag[0].
        if (!tag.empty() && !parseTag(tag))
            return;
        start = end;
    }

    // parseTag() refuses a size of zero, so a zero here means that the tag never came.
    if (!m_width)
        m_error = "stream header has no width (W)";
    else if (!m_height)
        m_error = "stream header has no height (H)";
    else if (pictureBytes() + 6 > INT_MAX)
        m_error = "picture size " + std::to_string(m_width) + "x" + std::to_string(m_height) + " is too large";
}

// Reads one header tag; false (with the reason in m_error) when its value is unusable.
bool Y4MInput::parseTag(const std::string& tag)
{
    const std::string value = tag.substr(1);
    switch (tag[0])
    {
    case 'W':
        if (!parseDigits(value, m_width) || m_width <= 0)
            m_error = "invalid width " + tag;
        break;
    case 'H':
        if (!parseDigits(value, m_height) || m_height <= 0)
            m_error = "invalid height " + tag;
        break;
    case 'F':
    {
        // numerator:denominator, integer.fraction (25.5 is 255/10) or a plain integer
        size_t colon = value.find(':');
        size_t dot = value.find('.');
        bool valid;
        if (colon != std::string::npos)
            valid = parseDigits(value.substr(0, colon), m_rateNum) && parseDigits(value.substr(colon + 1), m_rateDenom);
        else if (dot != std::string::npos)
        {
            std::string fraction = value.substr(dot + 1);
            // The digits are joined and the point becomes a power of ten: "23.976" is 23976 over
            // 1000. Nine decimals at most keep that power within an int, and the joined digits
            // have to fit one too.
            valid = fraction.size() <= 9 && parseDigits(value.substr(0, dot) + fraction, m_rateNum);
            m_rateDenom = 1;
            for (size_t i = 0; valid && i < fraction.size(); i++)
                m_rateDenom *= 10;
        }
        else
        {
            valid = parseDigits(value, m_rateNum);
            m_rateDenom = 1;
        }
        if (!valid)
            m_error = "invalid frame rate " + tag;
        break;
    }
    case 'C':
        // Only this name changes the depth; the other accepted names, or no C tag at all, leave it
        // at 8.
        if (value == "420p10")
            m_depth = 10;
        else if (value != "420" && value != "420jpeg" && value != "420paldv" && value != "420mpeg2")
            m_error = "colour space " + tag + " is not supported (4:2:0 of 8 or 10 bits only)";
        break;
    case 'I':
        if (value.size() == 1 && strchr("ptbm", value[0]))
            m_signal.interlacing = value[0];
        break; // '?' (unknown) is taken as progressive
    case 'A':
    {
        // width:height; 0:0 is "unknown"
        size_t colon = value.find(':');
        int width = 0, height = 0;
        // Both values may be zero, or neither: 0:0 is accepted, 0:1 is an error.
        if (colon == std::string::npos || !parseDigits(value.substr(0, colon), width) ||
            !parseDigits(value.substr(colon + 1), height) || width > 65535 || height > 65535 || (width == 0) != (height == 0))
            m_error = "invalid sample aspect ratio " + tag;
        m_signal.sarWidth = width;
        m_signal.sarHeight = height;
        break;
    }
    case 'X':
        if (value == "COLORRANGE=FULL")
            m_signal.fullRange = 1;
        else if (value == "COLORRANGE=LIMITED")
            m_signal.fullRange = 0;
        break; // other extensions say nothing the encoder uses
    default:
        break; // comments
    }
    // Copied only after the whole ratio has parsed: "30:x" has already set m_rateNum but never
    // reaches m_signal.
    if (m_error.empty() && tag[0] == 'F')
    {
        m_signal.rateNum = m_rateNum;
        m_signal.rateDenom = m_rateDenom;
    }
    return m_error.empty();
}

// Fills in pointers into m_buffer, which the next call overwrites, so the caller has to finish
// with one picture before reading the next. False without an error text means the regular end of
// the stream.
bool Y4MInput::readPicture(ovra_picture_t& picture)
{
    if (isFail())
        return false;

    char marker[5];
    m_in.read(marker, 5);
    if (m_in.gcount() == 0 && m_in.eof())
        return false; // the stream ends after a whole picture
    // A read of one to four bytes sets the fail bit, which is tested first so that memcmp() never
    // sees unfilled bytes of marker.
    if (!m_in.good() || memcmp(marker, "FRAME", 5))
    {
        m_error = "picture " + std::to_string(m_nextPicture) + " has no FRAME marker";
        return false;
    }
    // Frame parameters are ignored.
    int c;
    while ((c = m_in.get()) != EOF && c != '\n')
        ;
    if (c == EOF)
    {
        m_error = "picture " + std::to_string(m_nextPicture) + " is truncated in its frame header";
        return false;
    }
    if (!m_buffer)
    {
        // Allocated at the first picture: a stream header alone claims no memory.
        m_buffer = (uint8_t*)ovra_malloc((size_t)pictureBytes());
        if (!m_buffer)
        {
            m_error = "no memory for a picture of this size";
            return false;
        }
    }

    const int bytesPerSample = m_depth > 8 ? 2 : 1;
    // Fits an int because parseHeader() refuses pictures whose bytes exceed it. For 64x48 at 8
    // bits luma takes 3072 bytes, Cb starts at 3072 and Cr at 3840, and the picture ends at 4608.
    const int lumaBytes = m_width * m_height * bytesPerSample;
    picture.planes[0] = m_buffer;
    picture.planes[1] = m_buffer + lumaBytes;
    picture.planes[2] = m_buffer + lumaBytes + lumaBytes / 4;
    // Strides count bytes, not samples: a width of 64 at 10 bits gives 128 for luma and 64 for
    // chroma.
    picture.stride[0] = m_width * bytesPerSample;
    picture.stride[1] = picture.stride[2] = m_width / 2 * bytesPerSample;
    picture.bitDepth = m_depth;

    m_in.read(reinterpret_cast<char*>(m_buffer), pictureBytes());
    // After a marker even a read that gets nothing is an error, unlike at the marker itself: a
    // picture was announced.
    if (!m_in.good())
    {
        m_error = truncationError(m_nextPicture, m_in.gcount(), pictureBytes());
        return false;
    }
    m_nextPicture++;
    return true;
}

void Y4MInput::skipFrames(int count)
{
    // Reads and drops the pictures instead of seeking, which works on pipes too and copes with
    // frame headers of any length. Stops early at the end or at a fault, which isFail() then
    // shows.
    ovra_picture_t picture;
    for (int i = 0; i < count && readPicture(picture); i++)
        ;
}

int Y4MInput::guessFrameCount()
{
    if (isFail())
        return 0;
    // The length of a pipe cannot be known ahead; -1 stands for that, while 0 is the answer of a
    // failed reader.
    if (!m_seekable)
        return -1;
    // The 6 bytes are "FRAME\n"; frame parameters make the real headers longer, so this is an
    // estimate. At 64x48 and 8 bits, 46140 bytes left give 10 pictures, and a partial last one is
    // not counted.
    return (int)(bytesLeft(m_in) / (pictureBytes() + 6));
}
