// An output stream on a file opened by name, written through its descriptor: a write interrupted
// by a signal is retried, and once the program is interrupted (g_interrupted) no write blocks
// longer than a moment, so that a reader that stalls cannot hold the program after the first
// interrupt. The stream keeps whatever the reader took in.
#ifndef OVRA_CLI_FDSTREAM_H
#define OVRA_CLI_FDSTREAM_H

#include <ostream>
#include <streambuf>
#include <vector>

namespace ovra {

class FileDescriptorBuffer : public std::streambuf
{
public:
    FileDescriptorBuffer();
    ~FileDescriptorBuffer() override;

    // Creates or truncates the file; false with errno set when it cannot be opened.
    bool open(const char* fileName);
    bool isOpen() const { return m_fd >= 0; }
    // Writes what is buffered and closes the file; false when that or an earlier write failed.
    bool close();

protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    // Writes the bytes in full; false on an error or an interrupt of the program.
    bool xWriteAll(const char* data, size_t count);
    bool xFlushBuffer();

    int               m_fd = -1;
    bool              m_failed = false;
    std::vector<char> m_buffer;
};

class FileDescriptorStream : public std::ostream
{
public:
    FileDescriptorStream() : std::ostream(&m_buffer) {}

    // As std::ofstream::open for writing in binary: the stream fails when the file cannot be opened.
    void open(const char* fileName);
    void close();
    bool is_open() const { return m_buffer.isOpen(); }

private:
    FileDescriptorBuffer m_buffer;
};

} // namespace ovra

#endif // OVRA_CLI_FDSTREAM_H
