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

// Whether Windows takes name, one bare name in UTF-16, as the name of the
// very entry so called. It does not when the name is empty; when it holds a
// control character, a backslash or a slash (separators), a colon (which
// names a stream or a drive), '*' or '?' (wildcards), '"', '<', '>' or '|';
// when it ends in a dot or a space, which the system drops ("x." opens "x");
// or when it is a device's name, alone or before an extension (CON, NUL.bmp,
// COM1.x.bmp), which the system opens as the device in every folder. Such
// names can still be listed: Wine lists the names of Linux files as they are.
bool IsOwnName(const wchar_t* name);

// One argument in the code page, in memory that lives as long as the
// process, as the arguments main is given do. nullptr when it cannot be had.
char* ArgumentToCodePage(const wchar_t* argument);
