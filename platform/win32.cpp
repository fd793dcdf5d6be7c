// The platform layer over the Windows API (kernel32).
//
// Every file is opened with share mode 0: while one handle is open, no other
// open of the same file succeeds, whatever the letter case of the name used
// (PIC.GZN and pic.gzn are one file here), by this process or another. That
// is what keeps an output from ever being its own input. Outputs are opened
// without truncation and emptied only once the handle is held and known to
// be a disk file, so a refused output is never damaged.
//
// Paths: the backslash is written between directory and name; the slash is
// accepted as well, and the colon of a drive ("C:pic.bmp") ends the directory
// part too, so a file name never reaches back into a drive prefix.
//
// Names: Windows keeps them in UTF-16; the tool works on 8-bit strings in the
// process code page (UTF-8 where the exe's manifest is honoured). Arguments
// and listed names are taken in UTF-16 and converted here, never by "best
// fit": a character the code page cannot hold becomes '?', which no Windows
// file name contains, so such a name prints but never stands for another
// file, and such a folder is not entered.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/utf8.h"

struct PlatformFile {
  HANDLE handle;
};

struct PlatformListing {
  HANDLE search;             // INVALID_HANDLE_VALUE for a directory with no entries at all
  WIN32_FIND_DATAW pending;  // the entry FindFirstFileW delivered, not yet handed out
  bool hasPending;
};

const char kPathSeparator = '\\';

bool PlatformIsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

namespace {

// ReadFile and WriteFile take a 32-bit count; larger requests go in pieces.
constexpr size_t kMaxTransfer = 0x40000000;

// A handle the tool may work on: a file on disk, not a directory. Devices
// (NUL, CON, COM1), pipes and consoles report another file type and are
// refused before anything is read from or written to them.
bool IsDiskFile(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

PlatformFile* WrapHandle(HANDLE handle) {
  auto* file = static_cast<PlatformFile*>(std::malloc(sizeof(PlatformFile)));
  if (file == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  file->handle = handle;
  return file;
}

// Empties a file just opened for writing: moves to its start and cuts it there.
bool Truncate(HANDLE handle) {
  LARGE_INTEGER start;
  start.QuadPart = 0;
  return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

}  // namespace

PlatformFile* PlatformOpenForReading(const char* path) {
  HANDLE handle =
      CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!IsDiskFile(handle)) {
    CloseHandle(handle);
    return nullptr;
  }
  return WrapHandle(handle);
}

PlatformFile* PlatformCreateForWriting(const char* path) {
  // OPEN_ALWAYS rather than CREATE_ALWAYS: the file is emptied only after it
  // is known to be a disk file held by this handle alone, and a file this
  // call brought into being can be removed again if it is refused.
  HANDLE handle =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  bool created = GetLastError() != ERROR_ALREADY_EXISTS;
  if (!IsDiskFile(handle) || !Truncate(handle)) {
    CloseHandle(handle);
    if (created) DeleteFileA(path);
    return nullptr;
  }
  PlatformFile* file = WrapHandle(handle);
  if (file == nullptr && created) DeleteFileA(path);
  return file;
}

bool PlatformRead(PlatformFile* file, void* buffer, size_t count, size_t* delivered) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  while (total < count) {
    size_t want = count - total < kMaxTransfer ? count - total : kMaxTransfer;
    DWORD got = 0;
    if (!ReadFile(file->handle, bytes + total, DWORD(want), &got, nullptr)) {
      *delivered = total;
      return false;
    }
    if (got == 0) break;  // end of file
    total += got;
  }
  *delivered = total;
  return true;
}

bool PlatformWrite(PlatformFile* file, const void* buffer, size_t count) {
  auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t total = 0;
  while (total < count) {
    size_t want = count - total < kMaxTransfer ? count - total : kMaxTransfer;
    DWORD put = 0;
    if (!WriteFile(file->handle, bytes + total, DWORD(want), &put, nullptr) || put == 0) {
      return false;
    }
    total += put;
  }
  return true;
}

bool PlatformClose(PlatformFile* file) {
  bool closed = CloseHandle(file->handle) != 0;
  std::free(file);
  return closed;
}

bool PlatformRemove(const char* path) { return DeleteFileA(path) != 0; }

// Names: the conversions between the system's UTF-16 and the code page.

namespace {

// A copy of a UTF-16 string, so that it can be changed.
wchar_t* CopyWide(const wchar_t* text) {
  size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(std::malloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Windows names may hold a surrogate that is not half of a pair; UTF-8 has
// no spelling for it. Each becomes '?'.
void ReplaceLoneSurrogates(wchar_t* text) {
  for (size_t i = 0; text[i] != 0; ++i) {
    if (IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      text[i] = L'?';
    }
  }
}

// Whether converting text (in codePage) back gives exactly original.
bool ConvertsBackTo(UINT codePage, const char* text, int textSize, const wchar_t* original) {
  // Each byte gives at most one UTF-16 unit.
  auto* back = static_cast<wchar_t*>(std::malloc(size_t(textSize) * sizeof(wchar_t)));
  if (back == nullptr) return false;
  bool same = MultiByteToWideChar(codePage, 0, text, textSize, back, textSize) > 0 &&
              std::wcscmp(back, original) == 0;
  std::free(back);
  return same;
}

// Converts a zero-terminated UTF-16 name into the process code page: into
// out, which holds size bytes, or, when out is nullptr, only counts. Every
// character the code page cannot hold becomes '?', never a look-alike.
// *exact tells whether the result converts back to the very same name.
// Returns the bytes needed or written, terminating zero included; 0 when the
// name does not fit or cannot be converted.
int NameToCodePage(const wchar_t* name, char* out, int size, bool* exact) {
  UINT codePage = GetACP();
  wchar_t* spelt = CopyWide(name);
  if (spelt == nullptr) return 0;
  int result;
  if (codePage == CP_UTF8) {
    // UTF-8 takes neither the no-best-fit flag nor a default character (the
    // call fails with either); it spells every character but a lone
    // surrogate, which is replaced first.
    ReplaceLoneSurrogates(spelt);
    result = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, spelt, -1, out, size, nullptr,
                                 nullptr);
  } else {
    result = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, spelt, -1, out, size, "?",
                                 nullptr);
  }
  std::free(spelt);
  if (result > 0 && out != nullptr) {
    *exact = ConvertsBackTo(codePage, out, result, name);
  }
  return result;
}

// An 8-bit path in the code page into UTF-16, for the W functions. It came
// from a listing or a conversion above, so it converts exactly.
bool PathToWide(const char* path, wchar_t* out, int size) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, out, size) > 0;
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Whether a path begins like "\\?\" or "\??\", the prefixes that hand the
// rest of a path to the system as it stands. A '?' put in for a character the
// code page cannot hold must never complete one of them.
bool BeginsWithQuestionPrefix(const char* path) {
  return IsSlash(path[0]) && (IsSlash(path[1]) || path[1] == '?') && path[2] == '?' &&
         IsSlash(path[3]);
}

// One argument in the code page, in memory that lives as long as the
// process, as the arguments main is given do. nullptr when it cannot be had.
char* ArgumentToCodePage(const wchar_t* argument) {
  bool exact = false;
  int size = NameToCodePage(argument, nullptr, 0, &exact);
  if (size == 0) return nullptr;
  // One byte more, for a '?' in front.
  auto* text = static_cast<char*>(std::malloc(size_t(size) + 1));
  if (text == nullptr) return nullptr;
  if (NameToCodePage(argument, text + 1, size, &exact) != size) {
    std::free(text);
    return nullptr;
  }
  if (!exact && BeginsWithQuestionPrefix(text + 1)) {
    // A '?' in front makes it a relative name that no file has, printed
    // with the '?' that says a character was lost.
    text[0] = '?';
  } else {
    std::memmove(text, text + 1, size_t(size));
  }
  return text;
}

}  // namespace

PlatformListing* PlatformOpenListing(const char* directory) {
  // The directory plus "\*.*" matches every entry. Joined here, not by the
  // caller, because only this system lists through a pattern.
  static const char kMatchAll[] = "\\*.*";
  size_t length = std::strlen(directory);
  char pattern[MAX_PATH];
  if (length + sizeof kMatchAll > sizeof pattern) return nullptr;
  std::memcpy(pattern, directory, length);
  std::memcpy(pattern + length, kMatchAll, sizeof kMatchAll);
  wchar_t widePattern[MAX_PATH];
  if (!PathToWide(pattern, widePattern, MAX_PATH)) return nullptr;

  auto* listing = static_cast<PlatformListing*>(std::malloc(sizeof(PlatformListing)));
  if (listing == nullptr) return nullptr;
  listing->search = FindFirstFileW(widePattern, &listing->pending);
  listing->hasPending = listing->search != INVALID_HANDLE_VALUE;
  // A drive's root holds no "." or "..": when it is empty, the search finds
  // nothing at all, which is an empty listing, not a failure.
  if (!listing->hasPending && GetLastError() != ERROR_FILE_NOT_FOUND) {
    std::free(listing);
    return nullptr;
  }
  return listing;
}

bool PlatformNextEntry(PlatformListing* listing, PlatformEntry* entry) {
  for (;;) {
    if (!listing->hasPending) {
      if (listing->search == INVALID_HANDLE_VALUE) return false;
      if (!FindNextFileW(listing->search, &listing->pending)) return false;
    }
    listing->hasPending = false;
    const WIN32_FIND_DATAW& found = listing->pending;
    bool exact = false;
    // A name longer than a PathBuffer in the code page could never be
    // joined into a path: passed over here.
    if (NameToCodePage(found.cFileName, entry->name, int(sizeof entry->name), &exact) == 0) {
      continue;
    }
    // A directory that is a reparse point (a symbolic link or a junction) may
    // lead back up the tree: it is reported as a link and never descended.
    // A directory whose name came out with '?' in it is not entered either:
    // the path built from that name would not lead into it.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      entry->kind = kEntryFile;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      entry->kind = kEntryDirectoryLink;
    } else if (!exact) {
      entry->kind = kEntryUnnamable;
    } else {
      entry->kind = kEntryDirectory;
    }
    return true;
  }
}

void PlatformCloseListing(PlatformListing* listing) {
  if (listing->search != INVALID_HANDLE_VALUE) FindClose(listing->search);
  std::free(listing);
}

// The run: the arguments in the code page, and the console set to show the
// path lines as the bytes they are.

// msvcrt splits the UTF-16 command line exactly as it splits the narrow one
// for main; mingw-w64 links it but declares it in no header.
struct MsvcrtStartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              MsvcrtStartupInfo* startupInfo);

namespace {

// The console's output code page before the run, while it is to be put
// back; 0 otherwise. Read and cleared in one step, since a Ctrl+C handler
// runs on a thread of its own.
volatile LONG gConsoleCodePageToRestore = 0;

void RestoreConsole() {
  UINT codePage = UINT(InterlockedExchange(&gConsoleCodePageToRestore, 0));
  if (codePage != 0) SetConsoleOutputCP(codePage);
}

// Ctrl+C, Ctrl+Break or a closed window end the process: the code page is
// put back first, then the system's own handling goes on.
BOOL WINAPI RestoreConsoleOnControl(DWORD) {
  RestoreConsole();
  return FALSE;
}

// The path lines are bytes in the process code page. A console shows bytes
// in its own output code page (an OEM one by default), so for the run it is
// set to the process's. Output that goes to a file or pipe is left alone.
void PrepareConsole() {
  DWORD mode;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
  UINT current = GetConsoleOutputCP();
  UINT wanted = GetACP();
  if (current == 0 || current == wanted) return;
  SetConsoleCtrlHandler(RestoreConsoleOnControl, TRUE);
  if (SetConsoleOutputCP(wanted)) InterlockedExchange(&gConsoleCodePageToRestore, LONG(current));
}

}  // namespace

bool PlatformStartRun(int* argc, char*** argv) {
  PrepareConsole();
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  MsvcrtStartupInfo startupInfo = {0};
  // Wildcards are not expanded: "*.bmp" reaches the tool as it was typed.
  if (__wgetmainargs(&count, &wide, &environment, 0, &startupInfo) < 0 || wide == nullptr) {
    return false;
  }
  auto* arguments = static_cast<char**>(std::malloc((size_t(count) + 1) * sizeof(char*)));
  if (arguments == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    arguments[i] = ArgumentToCodePage(wide[i]);
    if (arguments[i] == nullptr) return false;
  }
  arguments[count] = nullptr;
  *argc = count;
  *argv = arguments;
  return true;
}

void PlatformEndRun(int status) {
  std::fflush(stdout);
  RestoreConsole();
  std::exit(status);
}

size_t PlatformCharacterSize(const char* text, size_t available) {
  UINT codePage = GetACP();
  if (codePage == CP_UTF8) return Utf8CharacterSize(text, available);
  // Single-byte code pages have no lead bytes; in the double-byte ones a
  // lead byte and the byte after it are one character.
  if (available >= 2 && IsDBCSLeadByteEx(codePage, BYTE(text[0]))) return 2;
  return 1;
}

namespace {

// Whether standard output is a console: -1 until first asked.
int outputIsConsole = -1;

}  // namespace

bool PlatformOutputIsTerminal() {
  // Only a console handle has a console mode; a file or a pipe has none.
  DWORD mode = 0;
  if (outputIsConsole == -1) {
    outputIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? 1 : 0;
  }
  return outputIsConsole == 1;
}
