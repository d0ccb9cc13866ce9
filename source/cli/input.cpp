// Reader selection by file name.
#include "input.h"
#include "yuvinput.h"
#include "y4minput.h"

#include <cstring>

using namespace ovra;

bool ovra::isY4MFileName(const char* fileName)
{
    const char* dot = strrchr(fileName, '.');
    return dot && !strcmp(dot + 1, "y4m");
}

Input* Input::open(const char* fileName)
{
    if (isY4MFileName(fileName))
        return new Y4MInput(fileName);
    return new YUVInput(fileName);
}
