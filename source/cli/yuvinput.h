// Reader of raw planar 4:2:0 files: Y, then Cb, then Cr, picture after picture.
#ifndef OVRA_CLI_YUVINPUT_H
#define OVRA_CLI_YUVINPUT_H

#include "input.h"

#include <cstdint>
#include <fstream>
#include <string>

namespace ovra {

class YUVInput : public Input
{
public:
    explicit YUVInput(const char* fileName);
    ~YUVInput() override;

    void setDimensions(int width, int height) override;
    int getBitDepth() const override { return m_depth; }
    void setBitDepth(int depth) override { m_depth = depth; }
    double getRate() const override { return 0; }
    int getWidth() const override { return m_width; }
    int getHeight() const override { return m_height; }
    void release() override { delete this; }
    void skipFrames(int count) override;
    bool readPicture(ovra_picture_t& picture) override;
    bool isEof() const override { return m_in.eof(); }
    bool isFail() const override { return !m_opened || !m_error.empty(); }
    int guessFrameCount() override;
    const char* getName() const override { return "yuv"; }
    const char* getError() const override { return m_error.empty() ? nullptr : m_error.c_str(); }

private:
    int64_t pictureBytes() const;

    std::ifstream m_file;         // unused for standard input
    std::istream& m_in;
    const bool    m_seekable;
    bool          m_opened;
    int           m_width;
    int           m_height;
    int           m_depth;
    uint8_t*      m_buffer;
    int64_t       m_bufferBytes;
    int64_t       m_nextPicture;  // index in the file of the picture read next
    std::string   m_error;        // why reading stopped before the end of the file
};

} // namespace ovra

#endif // OVRA_CLI_YUVINPUT_H
