// Names of the colour description codes that --colorprim, --transfer and --colormatrix accept.
#ifndef OVRA_CLI_VIDEOSIGNALNAMES_H
#define OVRA_CLI_VIDEOSIGNALNAMES_H

namespace ovra {

struct SignalName
{
    const char* name;
    int         code;
};

struct SignalNameTable
{
    const SignalName* names;
    int               count;
};

extern const SignalNameTable g_colourPrimariesNames;
extern const SignalNameTable g_transferNames;
extern const SignalNameTable g_matrixNames;

// The code of a name in the table, or of a number that is one of its codes; false for anything
// else (reserved codes included).
bool lookupSignalCode(const SignalNameTable& table, const char* text, int& code);

// The table's names joined by ", ", for messages and the help text.
const char* signalNameList(const SignalNameTable& table);

} // namespace ovra

#endif // OVRA_CLI_VIDEOSIGNALNAMES_H
