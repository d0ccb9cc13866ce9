/*
 * Maps colour description names to their numeric codes and back to printable lists. Three private
 * arrays hold the name and code pairs, and the exported tables wrap each one with its length, so
 * lookup and listing share one source and a new row shows up in both. The lookup takes either a
 * name or a decimal number and scans the chosen table; the listing is built on first request and
 * cached for later calls.
 */
#include "VideoSignalNames.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace ovra {

namespace {

const SignalName s_primaries[] = {
    { "bt709", 1 }, { "undef", 2 }, { "bt470m", 4 }, { "bt470bg", 5 }, { "smpte170m", 6 }, { "smpte240m", 7 },
    { "film", 8 }, { "bt2020", 9 }, { "smpte428", 10 }, { "smpte431", 11 }, { "smpte432", 12 }, { "ebu3213", 22 },
};

const SignalName s_transfer[] = {
    { "bt709", 1 }, { "undef", 2 }, { "bt470m", 4 }, { "bt470bg", 5 }, { "smpte170m", 6 }, { "smpte240m", 7 },
    { "linear", 8 }, { "log100", 9 }, { "log316", 10 }, { "iec61966-2-4", 11 }, { "bt1361e", 12 },
    { "iec61966-2-1", 13 }, { "bt2020-10", 14 }, { "bt2020-12", 15 }, { "smpte2084", 16 }, { "smpte428", 17 },
    { "arib-std-b67", 18 },
};

const SignalName s_matrix[] = {
    { "gbr", 0 }, { "bt709", 1 }, { "undef", 2 }, { "fcc", 4 }, { "bt470bg", 5 }, { "smpte170m", 6 },
    { "smpte240m", 7 }, { "ycgco", 8 }, { "bt2020nc", 9 }, { "bt2020c", 10 }, { "smpte2085", 11 },
    { "chroma-derived-nc", 12 }, { "chroma-derived-c", 13 }, { "ictcp", 14 },
};

} // namespace

// The extern declarations in the header give these const objects external linkage; without that
// include they would be private to this file.
const SignalNameTable g_colourPrimariesNames = { s_primaries, sizeof(s_primaries) / sizeof(s_primaries[0]) };
const SignalNameTable g_transferNames = { s_transfer, sizeof(s_transfer) / sizeof(s_transfer[0]) };
const SignalNameTable g_matrixNames = { s_matrix, sizeof(s_matrix) / sizeof(s_matrix[0]) };

bool lookupSignalCode(const SignalNameTable& table, const char* text, int& code)
{
    char* end;
    long number = strtol(text, &end, 10);
    // True only when the whole text was a number: "9" is, while "bt709" and an empty text are
    // compared as names.
    const bool isNumber = end != text && !*end;
    for (int i = 0; i < table.count; i++)
    {
        if (isNumber ? number == table.names[i].code : !strcmp(text, table.names[i].name))
        {
            code = table.names[i].code;
            return true;
        }
    }
    return false;
}

const char* signalNameList(const SignalNameTable& table)
{
    // Keyed by the array's address. Map entries stay put when others are added, so a returned
    // pointer remains valid.
    static std::map<const SignalName*, std::string> s_lists;
    std::string& list = s_lists[table.names];
    if (list.empty())
        for (int i = 0; i < table.count; i++)
            list += (i ? ", " : "") + std::string(table.names[i].name);
    return list.c_str();
}

} // namespace ovra
