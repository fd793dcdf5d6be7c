// The Windows backend's conversions between the system's UTF-16 names and
// the 8-bit process code page the tool works in. Only for the backend's own
// files.
#pragma once

#include <wchar.h>

// Converts a zero-terminated UTF-16 name into the process code page: into
// out, which holds size bytes, or, when out is nullptr, only counts. Every
// character the code page cannot hold becomes '?', never a look-alike.
// *exact tells whether the result converts back to the very same name.
// Returns the bytes needed or written, terminating zero included; 0 when the
// name does not fit or cannot be converted.
int NameToCodePage(const wchar_t* name, char* out, int size, bool* exact);

// An 8-bit path in the code page into UTF-16, for the W functions. It came
// from a listing or a conversion above, so it converts exactly.
bool PathToWide(const char* path, wchar_t* out, int size);

// One argument in the code page, in memory that lives as long as the
// process, as the arguments main is given do. nullptr when it cannot be had.
char* ArgumentToCodePage(const wchar_t* argument);
