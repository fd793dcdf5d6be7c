// The thin layer between grizzen's logic and the operating system: folders,
// files, directory listings and path separators. Nothing above this header
// includes a system header; each system has one backend file that implements
// it.
//
// What the layer guarantees about files, on every system:
// - Only regular files are ever opened for reading or writing. What a name
//   is gets learned without opening it for I/O, so a device, a FIFO or a
//   socket is refused before anything could happen to it.
// - An output reaches its name whole or not at all. It is written to a
//   hidden temporary file in its own folder and renamed over the output name
//   in one step once every byte is written; until then the name keeps
//   whatever it held before, and an output that is given up leaves nothing.
// - A link at the output name is replaced, never written through.
// - Folders are entered by handle: once a folder is open, renaming or
//   replacing its path cannot move what is read or written to another place.
#pragma once

#include <cstddef>

// An open folder: the place where files are opened and outputs are written,
// held for as long as the work in it lasts.
struct PlatformFolder;

// Opens the folder a path names; an empty path is the current folder. Links
// on the way are followed: the user chose the path. Returns nullptr when it
// is not a folder that can be opened.
PlatformFolder* PlatformOpenFolder(const char* path);

// Opens the subfolder of folder called name, never through a link: when
// name is a link (or has just been replaced by one), it fails. Returns
// nullptr on failure.
PlatformFolder* PlatformOpenSubfolder(PlatformFolder* folder, const char* name);

void PlatformCloseFolder(PlatformFolder* folder);

// An open file.
struct PlatformFile;

// Opens the regular file called name in folder for reading, exclusively:
// while it is open, no other open of the same file by this tool (this run or
// another) succeeds. A link to a regular file is read as that file. Fails,
// without opening it for I/O and without blocking, for anything that is not
// a regular file. Returns nullptr on failure.
PlatformFile* PlatformOpenForReading(PlatformFolder* folder, const char* name);

// Starts the output that will be called name in folder, converted from
// input: an empty, hidden temporary file in that folder, whose permissions
// are the input's read and write permissions (less the user's file mode
// mask). The name itself is left alone until PlatformCommitOutput. folder,
// name and input must stay valid until the output is committed or
// discarded. Returns nullptr on failure.
PlatformFile* PlatformCreateOutput(PlatformFolder* folder, const char* name, PlatformFile* input);

// Reads up to count bytes. At end of file it succeeds delivering fewer bytes
// or none: delivering fewer than asked for means the file has ended. Bytes
// not delivered leave the buffer as it was. Returns false only on an error.
bool PlatformRead(PlatformFile* file, void* buffer, size_t count, size_t* delivered);

// Tells an output how many bytes it will hold, so that the system can set
// the room aside at once where that makes writing faster. Only a hint: it
// changes nothing that is read back, and a system may ignore it.
void PlatformReserve(PlatformFile* output, unsigned long long size);

// Writes all count bytes. Returns false when any of them could not be written
// (a full disk, an I/O error).
bool PlatformWrite(PlatformFile* file, const void* buffer, size_t count);

// Gives a fully written output its name, replacing in one step whatever
// regular file or link was there, and releases the handle. Refuses, leaving
// the name as it was and removing the temporary file, when:
// - the output could not be stored in full;
// - the input changed while it was read (where other programs can write it);
// - the name holds a folder, a device, a FIFO or a socket;
// - the name is the input itself, directly, by a hard link or by a link.
// Returns true when the output is in place.
bool PlatformCommitOutput(PlatformFile* output);

// Gives up an output that was not committed: its temporary file is removed
// and the name is left as it was. Releases the handle.
void PlatformDiscardOutput(PlatformFile* output);

// Closes a file opened for reading.
void PlatformClose(PlatformFile* file);

// One open directory listing.
struct PlatformListing;

enum PlatformEntryKind {
  kEntryFile,            // anything that is not a directory, links to files included
  kEntryDirectory,       // a real directory
  kEntryDirectoryLink,   // a link to a directory: never followed
  kEntryUnnamable,       // a directory whose name the code page cannot spell: never entered
};

// One entry of a listing: its bare name and what it is.
struct PlatformEntry {
  char name[260];
  PlatformEntryKind kind;
};

// Starts listing every entry of an open folder, "." and ".." included, in
// the file system's own order. Returns nullptr when it cannot be listed.
PlatformListing* PlatformOpenListing(PlatformFolder* folder);

// Delivers the next entry; false at the end of the listing. Names are in the
// system's code page. A file whose name the code page cannot hold comes with
// '?' for each such character, so its path prints but names no file; a
// directory's is reported as kEntryUnnamable. Entries whose names do not fit
// a PlatformEntry are passed over.
bool PlatformNextEntry(PlatformListing* listing, PlatformEntry* entry);

void PlatformCloseListing(PlatformListing* listing);

// The separator this system puts between a directory and a name.
extern const char kPathSeparator;

// Whether c separates directories in a path on this system.
bool PlatformIsSeparator(char c);

// The run as a whole: where the arguments come from and how the process ends.

// Gives the program's arguments as modifiable zero-terminated 8-bit strings
// in the system's code page, replacing *argc and *argv (main's own) where the
// system keeps them in another form. A character the code page cannot hold
// becomes '?', so such an argument still prints, and names no file. Also
// prepares the console for the path lines. Returns false when the arguments
// cannot be obtained; the run must then end.
bool PlatformStartRun(int* argc, char*** argv);

// Ends the process with status: writes out the lines still held back
// (FlushOutput, in platform/console.h) and puts back what PlatformStartRun
// changed on the console.
[[noreturn]] void PlatformEndRun(int status);

// How many bytes the character that starts at text takes in the system's
// code page: at least 1, at most available (which is at least 1). A byte that
// starts no complete character counts as a character of its own.
size_t PlatformCharacterSize(const char* text, size_t available);

// Standard output: the path lines and the help text.

// Whether standard output is a terminal (on Windows, a console). Asked of
// the system once per run; every call gives that first answer.
bool PlatformOutputIsTerminal();

// Whether the terminal that standard output is shows UTF-8, as opposed to an
// 8-bit character set in which the bytes 0x80 to 0x9F are controls. Only
// asked when standard output is a terminal; asked of the system once per
// run, and every call gives that first answer. Where the system cannot tell,
// the answer is false.
bool PlatformTerminalShowsUtf8();

// The bytes that end a line on standard output: "\n", or "\r\n" on a
// system whose text lines end so. Every newline the tool writes, one inside
// a path included, goes out as these bytes.
extern const char kLineEnd[];

// Writes count bytes to standard output exactly as they are, in one write
// where the system takes that many at once. Bytes that cannot be written (a
// closed pipe, a full disk) are dropped: the tool reports nothing.
void PlatformWriteOutput(const char* bytes, size_t count);
