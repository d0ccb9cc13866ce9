// Reader of YUVMPEG2 streams carrying 8-bit 4:2:0 pictures.
#ifndef OVRA_CLI_Y4MINPUT_H
#define OVRA_CLI_Y4MINPUT_H

#include "input.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace ovra {

class Y4MInput : public Input
{
public:
    explicit Y4MInput(const char* fileName);
    ~Y4MInput() override;

    // The stream header decides the size; the front end's values are ignored.
    void setDimensions(int, int) override {}
    void setBitDepth(int) override {}
    int getBitDepth() const override { return m_depth; }
    double getRate() const override;
    SourceSignal getSignal() const override { return m_signal; }
    int getWidth() const override { return m_width; }
    int getHeight() const override { return m_height; }
    void release() override { delete this; }
    void skipFrames(int count) override;
    bool readPicture(ovra_picture_t& picture) override;
    bool isEof() const override { return m_in.eof(); }
    bool isFail() const override { return !m_opened || !m_error.empty(); }
    int guessFrameCount() override;
    const char* getName() const override { return "y4m"; }
    const char* getError() const override { return m_error.empty() ? nullptr : m_error.c_str(); }

private:
    // Reads the stream header; on a fault leaves its reason in m_error.
    void parseHeader();
    bool parseTag(const std::string& tag);
    int64_t pictureBytes() const { return (int64_t)m_width * m_height * 3 / 2 * (m_depth > 8 ? 2 : 1); }

    std::ifstream m_file;         // unused for standard input
    std::istream& m_in;
    const bool    m_seekable;
    bool          m_opened;
    int           m_width;
    int           m_height;
    int           m_depth;        // 8, or 10 for C420p10
    int           m_rateNum;
    int           m_rateDenom;
    SourceSignal  m_signal;       // rate, aspect, range and interlacing of the stream header
    std::string   m_error;        // the stream header's fault, or the fault that ended reading
    uint8_t*      m_buffer;       // allocated at the first picture
    int64_t       m_nextPicture;  // index in the file of the picture read next
};

} // namespace ovra

#endif // OVRA_CLI_Y4MINPUT_H
