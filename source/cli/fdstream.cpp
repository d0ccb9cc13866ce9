// The descriptor-backed output buffer and the give-up rule for writes after an interrupt.
#include "fdstream.h"
#include "interrupt.h"

#include <cerrno>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

using namespace ovra;

namespace {

const size_t BUFFER_BYTES = 1 << 16;
// After an interrupt: how long a reader may leave the output full before the write gives up.
const int STALLED_WRITE_MS = 1000;

#ifdef _WIN32
int openForWriting(const char* fileName) { return _open(fileName, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666); }
long writeSome(int fd, const char* data, size_t count) { return _write(fd, data, (unsigned)count); }
int closeFile(int fd) { return _close(fd); }
bool writableBeforeGivingUp(int) { return true; }
#else
int openForWriting(const char* fileName) { return ::open(fileName, O_WRONLY | O_CREAT | O_TRUNC, 0666); }
long writeSome(int fd, const char* data, size_t count) { return (long)::write(fd, data, count); }
int closeFile(int fd) { return ::close(fd); }

// Once the program is interrupted no write may block: the descriptor turns non-blocking, and a
// reader that takes in nothing for a while ends the writing.
bool writableBeforeGivingUp(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    pollfd output = { fd, POLLOUT, 0 };
    return poll(&output, 1, STALLED_WRITE_MS) > 0 && !(output.revents & (POLLERR | POLLHUP));
}
#endif

} // namespace

FileDescriptorBuffer::FileDescriptorBuffer()
    : m_buffer(BUFFER_BYTES)
{
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
}

FileDescriptorBuffer::~FileDescriptorBuffer()
{
    close();
}

bool FileDescriptorBuffer::open(const char* fileName)
{
    close();
    m_fd = openForWriting(fileName);
    m_failed = m_fd < 0;
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return m_fd >= 0;
}

bool FileDescriptorBuffer::close()
{
    if (m_fd < 0)
        return false;
    const bool flushed = xFlushBuffer();
    const bool closed = closeFile(m_fd) == 0;
    m_fd = -1;
    return flushed && closed && !m_failed;
}

bool FileDescriptorBuffer::xWriteAll(const char* data, size_t count)
{
    while (count && !m_failed)
    {
        if (g_interrupted && !writableBeforeGivingUp(m_fd))
        {
            errno = EINTR; // the reason reported: the interrupt ended the write
            m_failed = true;
            break;
        }
        const long written = writeSome(m_fd, data, count);
        if (written < 0)
        {
            // Interrupted or full: the next pass gives up if the program was interrupted.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            m_failed = true;
            break;
        }
        data += written;
        count -= (size_t)written;
    }
    return !m_failed;
}

bool FileDescriptorBuffer::xFlushBuffer()
{
    const size_t pending = (size_t)(pptr() - pbase());
    setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
    return m_fd >= 0 && xWriteAll(m_buffer.data(), pending);
}

FileDescriptorBuffer::int_type FileDescriptorBuffer::overflow(int_type c)
{
    if (!xFlushBuffer())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int FileDescriptorBuffer::sync()
{
    return xFlushBuffer() ? 0 : -1;
}

std::streamsize FileDescriptorBuffer::xsputn(const char* data, std::streamsize count)
{
    // Large pieces go straight to the file after what is buffered; small ones are buffered.
    if (count <= epptr() - pptr())
    {
        traits_type::copy(pptr(), data, (size_t)count);
        pbump((int)count);
        return count;
    }
    if (!xFlushBuffer() || !xWriteAll(data, (size_t)count))
        return 0;
    return count;
}

void FileDescriptorStream::open(const char* fileName)
{
    if (m_buffer.open(fileName))
        clear();
    else
        setstate(std::ios::failbit);
}

void FileDescriptorStream::close()
{
    if (!m_buffer.close())
        setstate(std::ios::failbit);
}
