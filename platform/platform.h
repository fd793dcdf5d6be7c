// The thin layer between grizzen's logic and the operating system: folders,
// files, folder listings and path separators. Nothing above this header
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
//   A folder whose handle was given up is taken back only when it is found
//   to be the very same folder.
#pragma once

#include <cstddef>

// Why an open or a look at a name failed: what was found, and the system's
// own error number for it (errno, or GetLastError on Windows; 0 where the
// system said nothing). Every call that takes a PlatformStatus* accepts
// nullptr for callers that only need to know that it failed.
enum PlatformFailure {
  kFailureNone,
  kFailureNotFound,         // nothing by that name
  kFailureDenied,           // the system refuses access
  kFailureInUse,            // another program, or another run, holds the file
  kFailureNoHandles,        // the process or the system holds as many handles as it may
  kFailureFolder,           // a folder where a file was wanted
  kFailureDevice,           // a device
  kFailureFifo,             // a FIFO (named pipe)
  kFailureSocket,           // a socket
  kFailureUnsafeName,       // a name the system would take for another entry's or a path
  kFailureUnspellableName,  // a name with characters the code page cannot hold
  kFailurePathTooLong,      // a path longer than every system takes
  kFailureReadOnly,         // an output name that holds a file marked read-only
  kFailureIsInput,          // an output name that is the input itself
  kFailureOther,
};

struct PlatformStatus {
  PlatformFailure failure;
  int code;
};

// The system's own words for status (its error number's message), into
// text of size bytes.
void PlatformDescribeStatus(const PlatformStatus& status, char* text, size_t size);

// An open folder: the place where files are opened and outputs are written,
// held for as long as the work in it lasts.
struct PlatformFolder;

// Opens the folder a path names; an empty path is the current folder. Links
// on the way are followed: the user chose the path. Returns nullptr when it
// is not a folder that can be opened.
PlatformFolder* PlatformOpenFolder(const char* path, PlatformStatus* status = nullptr);

// Opens the subfolder of folder called name, never through a link: when
// name is a link (or has just been replaced by one), it fails. Returns
// nullptr on failure; kFailureNoHandles then says that closing a handle and
// trying again may succeed.
PlatformFolder* PlatformOpenSubfolder(PlatformFolder* folder, const char* name,
                                      PlatformStatus* status = nullptr);

// Closes a folder, held or released.
void PlatformCloseFolder(PlatformFolder* folder);

// Gives up the system handle of an open folder that has no open listing,
// keeping what identifies the folder (on POSIX its device and inode), so
// that a walk of a deep tree needs handles for only a few folders at a
// time. A released folder can only be regained or closed: nothing may be
// opened in it. Where handles are not scarce (Windows), the folder keeps its
// handle, and with it the hold that keeps it in place.
void PlatformReleaseFolder(PlatformFolder* folder);

// Takes a released folder back from from, an open folder: name is ".." when
// from is a subfolder of it, otherwise its name in from. Never through a
// link. Succeeds only when what is found there is the very folder that was
// released: one that was moved away, or replaced by another folder or by a
// link, is not taken for it. Returns false, with the folder still released,
// on failure (kFailureNoHandles when only the lack of a free handle was in
// the way). A folder that holds its handle is regained at once.
bool PlatformRegainFolder(PlatformFolder* folder, PlatformFolder* from, const char* name,
                          PlatformStatus* status = nullptr);

// An open file.
struct PlatformFile;

// Opens the regular file called name in folder for reading, exclusively:
// while it is open, no other open of the same file by this tool (this run or
// another) succeeds. A link to a regular file is read as that file. Fails,
// without opening it for I/O and without blocking, for anything that is not
// a regular file, and without opening anything for a name the system would
// take for another entry's or for a path (on Windows, "x." or "..\y").
// Returns nullptr on failure, with status saying why.
PlatformFile* PlatformOpenForReading(PlatformFolder* folder, const char* name,
                                     PlatformStatus* status = nullptr);

// Opens the regular file called name in folder for reading, by the same
// rules but shared: it takes no lock and leaves every other open free, for
// looking at a file without standing in the way of a conversion (on Windows,
// any open handle still makes a conversion's exclusive open fail).
PlatformFile* PlatformOpenShared(PlatformFolder* folder, const char* name,
                                 PlatformStatus* status);

// Whether an output made from input may be put in place under name in
// folder: true when nothing stands there (status kFailureNotFound) or what
// stands there may be replaced (kFailureNone); false, with status saying
// what stands in the way, otherwise. The same rule PlatformCommitOutput
// keeps.
bool PlatformMayReplace(PlatformFolder* folder, const char* name, PlatformFile* input,
                        PlatformStatus* status);

// Starts the output that will be called name in folder, converted from
// input: an empty, hidden temporary file in that folder, whose permissions
// are the input's read and write permissions (less the user's file mode
// mask). Where the system keeps groups, it belongs to the input's group, or,
// where the user may not give it that group, has no group permissions at
// all. The name itself is left alone until PlatformCommitOutput. folder,
// name and input must stay valid until the output is committed or
// discarded. Fails, creating nothing, for a name the system would take for
// another entry's or for a path. Returns nullptr on failure.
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

// The longest folder path whose entries every system can list: a listing
// may take the folder's path plus four characters (on Windows a separator
// and the pattern "*.*") within the 259 characters a path may have.
constexpr size_t kMaxFolderPath = 255;

// One open folder listing.
struct PlatformListing;

enum PlatformEntryKind {
  kEntryFile,            // anything that is not a folder, links to files included
  kEntryFolder,          // a real folder
  kEntryFolderLink,      // a link to a folder: never followed
  kEntryUnnamable,       // a folder its listed name cannot lead into: never entered
};

// One entry of a listing: its bare name and what it is.
struct PlatformEntry {
  char name[260];
  PlatformEntryKind kind;
};

// Starts listing every entry of an open folder, "." and ".." included, in
// the file system's own order. Returns nullptr when it cannot be listed,
// with status saying why (kFailureNoHandles as for PlatformOpenSubfolder).
PlatformListing* PlatformOpenListing(PlatformFolder* folder, PlatformStatus* status = nullptr);

// Delivers the next entry; false at the end of the listing. Names are in the
// system's code page. A file whose name the code page cannot hold comes with
// '?' for each such character, so its path prints but names no file; a
// folder's is reported as kEntryUnnamable. So is a folder whose name
// the system would take for another entry's or for a path (on Windows, a
// Linux name listed by Wine such as "x." or "..\y"); a file so named is
// delivered, and opening it fails. Entries whose names do not fit a
// PlatformEntry are passed over.
bool PlatformNextEntry(PlatformListing* listing, PlatformEntry* entry);

void PlatformCloseListing(PlatformListing* listing);

// The separator this system puts between a folder and a name.
extern const char kPathSeparator;

// Whether c separates folders in a path on this system.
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
