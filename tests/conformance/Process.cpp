/*
 * Runs a child program with both its output streams captured through pipes, and offers the scratch
 * directory and whole-file helpers used around such runs. runProcess forks, then one poll loop in
 * the parent reads the pipes, watches the deadline and sends the requested signals until both
 * pipes reach end of file. Only then is the child reaped and its status stored in the
 * ProcessResult, which describe() puts into words.
 */
#include "Process.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace conformance {

std::string ProcessResult::describe() const
{
    if (!started)
        return "could not be started";
    // Tested before the exit fields: a program killed at the time limit also carries signal number
    // 9 in exitStatus, and would otherwise read as "killed by signal 9".
    if (timedOut)
        return "timed out";
    if (exited)
        return "exit status " + std::to_string(exitStatus);
    return "killed by signal " + std::to_string(exitStatus);
}

std::string commandLine(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

ProcessResult runProcess(const std::vector<std::string>& argv, int timeoutSeconds,
                         const std::function<bool(const std::string&)>& interruptWhen,
                         const std::vector<int>& signals)
{
    ProcessResult result;
    int outPipe[2], errPipe[2];
    // An early return leaves started false, which describe() reports as "could not be started".
    if (argv.empty() || pipe(outPipe) != 0)
        return result;
    if (pipe(errPipe) != 0)
    {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }

    pid_t pid = fork();
    if (pid == 0)
    {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Only fds 1 and 2 keep the pipes: a process the program leaves behind must not hold them.
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        // If the parent ran with a standard descriptor closed, open() may have returned 0, 1 or 2;
        // closing it here would close a stream just set up.
        if (devNull > 2)
            close(devNull);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Descriptor 2 is already the pipe, so this message ends up in the caller's result.err,
        // next to exit status 127.
        dprintf(2, "cannot run %s: %s\n", args[0], strerror(errno));
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which exit()
        // would run and flush a second time.
        _exit(127);
    }
    // The parent must drop its write ends, or read() would never see end of file and the loop
    // would last until the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0)
    {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    result.started = true;

    // Drain both pipes together so that neither can fill up and stall the child.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    std::string* sinks[2] = { &result.out, &result.err };
    int openPipes = 2;
    size_t signalsSent = 0;
    // An empty signal list counts as already sent, so signals[0] is never touched.
    bool interrupted = signals.empty();
    while (openPipes > 0)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // At most one signal goes out per pass, and the predicate sees all of the standard error
        // so far, so text that matched once can match again for the next signal.
        if (interruptWhen && !interrupted && interruptWhen(result.err))
        {
            kill(pid, signals[signalsSent++]);
            interrupted = signalsSent == signals.size();
        }
        // While signals are pending the wait is capped at 5 ms, so the predicate is asked even
        // when the program is silent; otherwise poll sleeps until data or the deadline.
        int wait = interruptWhen && !interrupted ? std::min(int(left.count()), 5) : int(left.count());
        if (poll(fds, 2, wait) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++)
        {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0)
                sinks[i]->append(buffer, size_t(got));
            else
            {
                close(fds[i].fd);
                // poll ignores negative descriptors, and the cleanup after the loop skips them, so
                // no pipe is closed twice.
                fds[i].fd = -1;
                openPipes--;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);

    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
    {
        // exitStatus holds an exit code here and a signal number below; exited tells which.
        result.exited = !result.timedOut;
        result.exitStatus = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status))
        result.exitStatus = WTERMSIG(status);
    return result;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the X's in place, hence the writable string; on failure m_path stays
    // empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "ovra-conformance-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir()
{
    if (!m_keep && !m_path.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves `bytes` untouched, while an empty file succeeds and
    // clears it.
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

} // namespace conformance
