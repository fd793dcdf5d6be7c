// What the tool writes on standard output for each file it attempts: the
// path line. Built only on platform.h and the standard library, so every
// system gets it unchanged.
//
// A file name is whatever bytes its creator chose, and a terminal acts on
// some bytes instead of showing them: ESC and the C1 controls start
// sequences that clear the screen, retitle the window or ask the terminal
// to answer into the input; CR and LF move the cursor. On a terminal each
// path line therefore shows such characters as '?'. Output that goes to a
// file or a pipe gets the path's exact bytes, for the scripts that read it.
#pragma once

#include <cstddef>

// Writes into shown the path as a terminal is to show it, and returns how
// many bytes that is; shown needs room for length bytes (it is never longer
// than the path). Each control character becomes one '?': the bytes 0x00 to
// 0x1F and 0x7F, the two-byte UTF-8 forms of U+0080 to U+009F (C2 80 to
// C2 9F), and any byte 0x80 to 0x9F that is not part of a well-formed UTF-8
// sequence. Every other byte is kept: well-formed UTF-8, and the other high
// bytes of 8-bit code pages.
size_t DisplayForm(const char* path, size_t length, char* shown);

// Prints the path line for path on standard output: the path followed by a
// newline, shown through DisplayForm when standard output is a terminal,
// as its exact bytes otherwise.
void PrintPathLine(const char* path);

// Prints a line that names a path between other words: before, a tab, the
// path, and, when after is not empty, a tab and after. The path is shown as
// PrintPathLine shows it; before and after are the tool's own words, shown
// as they are.
void PrintStateLine(const char* before, const char* path, const char* after);
