// Running a program with its standard output and error captured, and a scratch directory.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace conformance {

struct ProcessResult
{
    bool started = false;  // false when the program could not be run at all
    bool exited = false;   // ended by exit() rather than a signal or the time limit
    int exitStatus = -1;
    bool timedOut = false;
    std::string out;
    std::string err;

    std::string describe() const; // "exit status 3", "killed by signal 11", ...
};

// Runs argv[0] (looked up in PATH) with no standard input. A program still running after
// `timeoutSeconds` is killed and reported as timed out. When `interruptWhen` is given it is asked
// with the standard error read so far, every few milliseconds; each time it answers true the
// program gets the next of `signals`, and once they are all sent it is asked no more.
ProcessResult runProcess(const std::vector<std::string>& argv, int timeoutSeconds = 120,
                         const std::function<bool(const std::string&)>& interruptWhen = {},
                         const std::vector<int>& signals = { SIGINT });

std::string commandLine(const std::vector<std::string>& argv);

// A fresh directory under the system's temporary folder, removed with its contents on
// destruction unless keep() was called (to look at the files of a failed case).
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    void keep() { m_keep = true; }

private:
    std::string m_path;
    bool m_keep = false;
};

bool readFile(const std::string& path, std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace conformance
