// Reader selection by file name.
#include "input.h"
#include "yuvinput.h"
#include "y4minput.h"

#include <sys/stat.h>

#include <cstring>
#include <iostream>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

using namespace ovra;

// Prepares the source behind the readers. Input::open builds a Y4MInput or a YUVInput, whose
// constructors call openInputStream for the stream and isRegularFile to learn whether they may
// seek. Where they may, bytesLeft measures what remains by seeking to the end and back.
int64_t ovra::bytesLeft(std::istream& in)
{
    std::streampos position = in.tellg();
    in.seekg(0, std::ios::end);
    std::streampos size = in.tellg();
    in.seekg(position);
    return (int64_t)(size - position);
}

bool ovra::isRegularFile(const char* fileName)
{
    struct stat info;
    return !isStandardStreamName(fileName) && !stat(fileName, &info) && S_ISREG(info.st_mode);
}

std::string ovra::truncationError(int64_t picture, int64_t got, int64_t wanted)
{
    return "picture " + std::to_string(picture) + " is truncated (" + std::to_string(got) + " of " +
           std::to_string(wanted) + " bytes)";
}

bool ovra::isY4MFileName(const char* fileName)
{
    // The last dot decides: "a.y4m.yuv" does not match, and a name without a dot gives false.
    const char* dot = strrchr(fileName, '.');
    return dot && !strcmp(dot + 1, "y4m");
}

bool ovra::isStandardStreamName(const char* fileName)
{
    return !strcmp(fileName, "-");
}

std::istream& ovra::openInputStream(const char* fileName, std::ifstream& file)
{
    if (isStandardStreamName(fileName))
    {
#ifdef _WIN32
        // Text mode would translate line endings and take a Ctrl-Z byte for the end of input.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        std::cin.tie(nullptr); // reading must not flush a stream written to standard output
        return std::cin;
    }
    file.open(fileName, std::ios::in | std::ios::binary);
    return file;
}

Input* Input::open(const char* fileName, bool rawStandardInput)
{
    // "-" has no extension to judge by, so the flag decides there.
    if (isStandardStreamName(fileName) ? !rawStandardInput : isY4MFileName(fileName))
        return new Y4MInput(fileName);
    return new YUVInput(fileName);
}
