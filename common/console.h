// What the tool writes on standard output: the path line for each file it
// attempts, and the help text. Built only on platform.h and the standard
// library, so every system gets it unchanged.
//
// Lines stay whole. Output that goes to a file or a pipe is gathered into
// blocks that end at a line's end, each written in one go and none longer
// than kOutputBlockSize bytes, the most a pipe takes in one write without
// mixing in another writer's bytes: when several runs share one pipe (xargs
// -P), their lines never splice. A line longer than a block goes out alone,
// in a write of its own. On a terminal each line is written as soon as it
// is printed, so it shows before the file it names is opened.
//
// A file name is whatever bytes its creator chose, and a terminal acts on
// some bytes instead of showing them: ESC and the C1 controls start
// sequences that clear the screen, retitle the window or ask the terminal
// to answer into the input; CR and LF move the cursor. On a terminal each
// path line therefore shows such characters as '?'. Which bytes are C1
// controls depends on the terminal's character set: on a UTF-8 terminal
// they are the two-byte characters U+0080 to U+009F, on any other the single
// bytes 0x80 to 0x9F. Output that goes to a file or a pipe gets the path's
// exact bytes, for the scripts that read it.
#pragma once

#include <cstddef>

// The most bytes one write of gathered lines holds: PIPE_BUF on Linux.
constexpr size_t kOutputBlockSize = 4096;

// Writes into shown the path as a terminal is to show it, and returns how
// many bytes that is; shown needs room for length bytes (it is never longer
// than the path). Each control character becomes one '?': the bytes 0x00 to
// 0x1F and 0x7F, and then
// - when utf8 is true (the terminal shows UTF-8): the two-byte UTF-8 forms
//   of U+0080 to U+009F (C2 80 to C2 9F), and any byte 0x80 to 0x9F that is
//   not part of a well-formed UTF-8 sequence;
// - when utf8 is false: every byte 0x80 to 0x9F, wherever it stands.
// Every other byte is kept: well-formed UTF-8 on a UTF-8 terminal, and the
// other high bytes of 8-bit character sets.
size_t DisplayForm(const char* path, size_t length, char* shown, bool utf8);

// Prints the path line for path on standard output: the path followed by a
// newline, shown through DisplayForm when standard output is a terminal,
// as its exact bytes otherwise.
void PrintPathLine(const char* path);

// Prints a line that names a path between other words: before, a tab, the
// path, and, when after is not empty, a tab and after. The path is shown as
// PrintPathLine shows it; before and after are the tool's own words, shown
// as they are.
void PrintStateLine(const char* before, const char* path, const char* after);

// Prints text followed by a newline on standard output, exactly as it is,
// kept whole like a path line: a newline inside text ends a line too, and
// the whole text goes out in one write where it fits in a block.
void PrintText(const char* text);

// Writes out the lines that are still held back. The backend's
// PlatformEndRun calls it, so that a run ends with everything written.
void FlushOutput();
