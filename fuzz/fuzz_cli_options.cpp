// Feeds arbitrary command lines to the option parser and then to the parameter check the encoder
// runs before it opens. The input is the argument list, one argument per line.
//
// Every run happens in a private scratch folder holding two small inputs, in.y4m and in.yuv, so
// the output, recon and log files that a command line names land there. Arguments that could name
// a file outside it (a '/' not between two digits, as in 30000/1001) are not run, nor those that
// ask for help, the version or the manual page, which end the process.
#include "CLIOptions.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace ovra;

namespace {

void writeFile(const char* name, const std::string& bytes)
{
    FILE* file = fopen(name, "wb");
    if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file))
    {
        perror(name);
        abort();
    }
}

char s_scratchFolder[] = "/tmp/ovra-fuzz-cli-XXXXXX";

void removeScratchFolder()
{
    rmdir(s_scratchFolder);
}

// Makes the scratch folder the working directory; it goes when the fuzzer ends normally.
void enterScratchFolder()
{
    if (!mkdtemp(s_scratchFolder) || chdir(s_scratchFolder))
    {
        perror("scratch folder");
        abort();
    }
    atexit(removeScratchFolder);

    // Standard input at its end: "-" as the input name reads nothing and never waits.
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0)
    {
        perror("/dev/null");
        abort();
    }
    close(null);
}

// Two small inputs (16x16, two pictures), written anew since a command line may overwrite them.
void writeInputs()
{
    const std::string picture(16 * 16 * 3 / 2, '\x80');
    writeFile("in.y4m", "YUV4MPEG2 W16 H16 F30:1 C420jpeg\nFRAME\n" + picture + "FRAME\n" + picture);
    writeFile("in.yuv", picture + picture);
}

// Removes everything the run left, so the folder does not grow run after run.
void clearScratchFolder()
{
    DIR* folder = opendir(".");
    if (!folder)
        return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(folder))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(folder);
    for (const std::string& name : names)
        if (unlink(name.c_str()))
            rmdir(name.c_str());
}

bool startsLongName(const std::string& argument, const char* name)
{
    const std::string given = argument.substr(2, argument.find('=') - 2);
    return !given.empty() && !strncmp(name, given.c_str(), given.size());
}

bool isRunnable(const std::string& argument)
{
    for (size_t i = 0; i < argument.size(); i++)
        if (argument[i] == '/' &&
            (i == 0 || i + 1 == argument.size() || !isdigit((unsigned char)argument[i - 1]) ||
             !isdigit((unsigned char)argument[i + 1])))
            return false;
    if (argument.compare(0, 2, "--") == 0)
        return !startsLongName(argument, "help") && !startsLongName(argument, "version") &&
               !startsLongName(argument, "man-page");
    if (argument.size() > 1 && argument[0] == '-')
        return argument.find_first_of("hV") == std::string::npos;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> arguments = { "ovra" };
    std::string current;
    for (size_t i = 0; i <= size; i++)
    {
        if (i == size || data[i] == '\n')
        {
            if (i < size || !current.empty())
                arguments.push_back(current);
            current.clear();
        }
        else if (data[i] == '\0')
            return 0; // an argument cannot hold a NUL byte
        else
            current += (char)data[i];
    }
    if (arguments.size() < 2)
        return 0;
    for (const std::string& argument : arguments)
        if (!isRunnable(argument))
            return 0;

    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    writeInputs();
    {
        CLIOptions cli;
        ovra_param_t param;
        if (!cli.parse((int)arguments.size(), argv.data(), &param))
        {
            ovra_check_params(&param);
            cli.closeOutputs();
        }
    }
    clearScratchFolder();
    return 0;
}
