// The platform layer over the Windows API (kernel32).
//
// Exclusive opens. Every input is opened with share mode 0: while it is
// open, no other open of the same file succeeds, whatever the letter case of
// the name used (PIC.GZN and pic.gzn are one file here), by this process or
// another. Nobody can write, rename or delete an input while it is read, so
// an input cannot change under a conversion.
//
// Only regular files. A name is first opened for its attributes only, which
// reads and writes nothing and has none of the effects of opening a device.
// Only when that handle shows a file on disk, not a folder, is that very
// file opened for reading, through the handle (ReOpenFile): devices (NUL,
// CON, COM1...), pipes and consoles are refused without being opened for
// reading, and swapping the name in between changes nothing.
//
// Whole outputs. An output is written to a hidden temporary file in its own
// folder (its name starts with ".grizzen-", or with a dot where the path has
// no room for more, and never ends in ".bmp"). The file is marked for
// deletion from the moment it exists, so Ctrl-C, closing the console or
// ending the process in any way removes it. Once every byte is written, the
// mark is taken off and the file is renamed over the output name in one
// step: the name holds the earlier file or the complete new output, never a
// part of one. Only for the instant between taking the mark off and the
// rename could a killed run leave the hidden file behind.
//
// Only where it belongs. A folder, a device or any other non-file at the
// output name refuses the output and is left alone, and so does a file
// marked read-only. A link at the output name is replaced by the output; the
// file it points to is never written. The output name naming the input
// itself (pic.gzn given as input, or a link to the input) refuses the output
// with nothing changed. An existing output keeps the letter case of its
// name.
//
// Permissions. Windows has no read and write bits to copy: the output is
// read-only exactly when the input is, and otherwise takes the permissions
// every new file in its folder gets.
//
// Folders. An open folder is its path plus a handle on the folder, held
// without allowing deletion, so the folder cannot be renamed, removed or
// replaced while work in it lasts; files are opened by joining its path and
// their name. A subfolder that is a link or a junction is never entered.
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

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "platform/utf8.h"

struct PlatformFolder {
  HANDLE handle;
  char path[MAX_PATH];  // as given; "" is the current folder
};

struct PlatformFile {
  HANDLE handle;
  // Inputs: which file was opened (volume and file index) and its
  // attributes.
  BY_HANDLE_FILE_INFORMATION opened;
  // Outputs: where the output goes, what it is made from, and the path of
  // its temporary file.
  PlatformFolder* folder;
  const char* name;
  PlatformFile* input;
  char temporary[MAX_PATH];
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

// Sharing that lets others read and write but never delete or rename: a
// folder held this way stays where it is.
constexpr DWORD kShareAllButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr char kTemporaryPrefix[] = ".grizzen-";
constexpr size_t kTemporaryPrefixLength = sizeof kTemporaryPrefix - 1;
constexpr size_t kTemporaryDigits = 12;
// The shortest temporary name: a dot and three hex digits, as long as the
// shortest output name (".gzn"), so every output path that fits has room
// for a temporary file.
constexpr size_t kShortestTemporary = 4;
constexpr int kNameAttempts = 32;

// Joins a folder's path and a name into path (MAX_PATH bytes), adding a
// backslash unless the folder's path is empty or already ends in a
// separator. Returns false when the result would not fit.
bool JoinFolder(const char* folder, const char* name, char* path) {
  size_t folderLength = std::strlen(folder);
  size_t nameLength = std::strlen(name);
  bool separator = folderLength > 0 && !PlatformIsSeparator(folder[folderLength - 1]);
  size_t length = folderLength + (separator ? 1 : 0) + nameLength;
  if (length >= MAX_PATH) return false;
  std::memcpy(path, folder, folderLength);
  if (separator) path[folderLength] = kPathSeparator;
  std::memcpy(path + length - nameLength, name, nameLength + 1);
  return true;
}

bool Describe(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  return GetFileInformationByHandle(handle, information) != 0;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool IsFolder(const BY_HANDLE_FILE_INFORMATION& information) {
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Opens a folder by path and holds it. noLinks refuses a folder that is a
// reparse point (a symbolic link or a junction) instead of following it.
PlatformFolder* HoldFolder(const char* path, bool noLinks) {
  // An empty path and a drive ("C:") name a current folder, which the
  // system opens as ".".
  char openPath[MAX_PATH];
  size_t length = std::strlen(path);
  bool current = length == 0 || path[length - 1] == ':';
  if (length + (current ? 2 : 1) > sizeof openPath) return nullptr;
  std::memcpy(openPath, path, length);
  if (current) openPath[length++] = '.';
  openPath[length] = '\0';

  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Listing access, not attributes only: a handle that may read data counts
  // for sharing, and its missing delete sharing is what keeps the folder in
  // place.
  HANDLE handle = CreateFileA(openPath, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              kShareAllButDelete, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information;
  bool usable = Describe(handle, &information) && IsFolder(information) &&
                !(noLinks && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT));
  auto* folder =
      usable ? static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder))) : nullptr;
  if (folder == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  folder->handle = handle;
  std::memcpy(folder->path, path, std::strlen(path) + 1);
  return folder;
}

// Opens the file at path for reading, with share mode 0, refusing anything
// but a file on disk without opening it for reading.
HANDLE OpenRegular(const char* path, BY_HANDLE_FILE_INFORMATION* opened) {
  HANDLE look = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (look == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (GetFileType(look) == FILE_TYPE_DISK && Describe(look, opened) && !IsFolder(*opened)) {
    handle = ReOpenFile(look, GENERIC_READ, 0, 0);
  }
  CloseHandle(look);
  return handle;
}

// Marks an open file for deletion when its last handle closes, or takes the
// mark off again.
bool MarkForDeletion(HANDLE handle, bool mark) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = mark ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// Sets and clears attributes of an open file, keeping the others (such as
// the archive bit the system gives every new file).
bool ChangeAttributes(HANDLE handle, DWORD set, DWORD clear) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!Describe(handle, &information)) return false;
  FILE_BASIC_INFO basic;
  std::memset(&basic, 0, sizeof basic);  // times of 0 stay as they are
  basic.FileAttributes = (information.dwFileAttributes & ~clear) | set;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

// A fresh hidden name: ".grizzen-" and twelve hex digits, or a dot and as
// many of the digits as room allows. The digits come from a sequence seeded
// once per run, so that names left by someone else only cost a retry.
bool NextTemporaryName(char* name, size_t room) {
  static unsigned long long state = 0;
  if (state == 0) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    state = (unsigned long long)(counter.QuadPart) ^
            ((unsigned long long)(GetCurrentProcessId()) << 40) ^ 0x9E3779B97F4A7C15ull;
  }
  unsigned long long z = NextNameBits(&state);
  static const char kHex[] = "0123456789abcdef";
  char digits[kTemporaryDigits];
  for (size_t i = 0; i < kTemporaryDigits; ++i) digits[i] = kHex[(z >> (4 * i)) & 15];

  if (room < kShortestTemporary) return false;
  size_t count = kTemporaryDigits;
  if (room >= kTemporaryPrefixLength + kTemporaryDigits) {
    std::memcpy(name, kTemporaryPrefix, kTemporaryPrefixLength);
    name += kTemporaryPrefixLength;
  } else {
    *name++ = '.';
    if (room - 1 < count) count = room - 1;
  }
  std::memcpy(name, digits, count);
  name[count] = '\0';
  return true;
}

// Creates the hidden temporary file of output in its folder, marked for
// deletion. Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateTemporary(PlatformFile* output) {
  char* path = output->temporary;
  if (!JoinFolder(output->folder->path, "", path)) return INVALID_HANDLE_VALUE;
  size_t start = std::strlen(path);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (!NextTemporaryName(path + start, MAX_PATH - 1 - start)) break;
    // Reading attributes is not part of GENERIC_WRITE, and is needed to
    // change them on commit; DELETE is needed for the deletion mark and the
    // rename.
    HANDLE handle = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      if (MarkForDeletion(handle, true)) return handle;
      CloseHandle(handle);
      DeleteFileA(path);
      break;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// Whether the output may replace what is at path: nothing, a file on disk,
// or a link to anything but the input; never a folder, a device, a file
// marked read-only (Windows would not replace it either, and a user marks a
// file so to keep it) or the input itself.
// exists tells whether anything is there.
bool MayReplace(const char* path, const PlatformFile* input, bool* exists) {
  HANDLE there = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  *exists = there != INVALID_HANDLE_VALUE;
  if (there == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION information;
  std::memset(&information, 0, sizeof information);
  bool may = GetFileType(there) == FILE_TYPE_DISK && Describe(there, &information) &&
             !IsFolder(information) &&
             (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0 &&
             !SameFile(information, input->opened);
  bool link = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  CloseHandle(there);
  if (may && link) {
    // A link is replaced, unless it leads to the input.
    HANDLE target = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target != INVALID_HANDLE_VALUE) {
      may = Describe(target, &information) && !SameFile(information, input->opened);
      CloseHandle(target);
    }
  }
  return may;
}

// Respells the output path (the folder's path and the output name) with the
// name as it is already spelled on disk, so that a replaced SCAN.GZN stays
// SCAN.GZN rather than taking the case of the name given.
void KeepSpelling(const PlatformFile* output, char* path) {
  // Characters the search would take as a pattern never name a file.
  if (std::strpbrk(output->name, "*?<>\"") != nullptr) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  // Only the same name in another letter case; a match through a short
  // (8.3) name keeps the name as given.
  if (std::strlen(found.cFileName) == std::strlen(output->name) &&
      lstrcmpiA(found.cFileName, output->name) == 0) {
    JoinFolder(output->folder->path, found.cFileName, path);
  }
}

// Renames the open file over path in one step, replacing what is there.
bool RenameOver(HANDLE handle, const char* path) {
  // A name that starts with a colon would rename a stream within the file.
  if (path[0] == ':') return false;
  union {
    FILE_RENAME_INFO info;
    unsigned char bytes[sizeof(FILE_RENAME_INFO) + MAX_PATH * sizeof(WCHAR)];
  } rename;
  std::memset(&rename, 0, sizeof rename);
  // The rename takes the name in UTF-16; the bytes are decoded as every
  // other ...A call decodes them, and refused if they are not valid there.
  UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, path, -1,
                                  rename.info.FileName, MAX_PATH);
  if (units <= 0) return false;
  rename.info.ReplaceIfExists = TRUE;
  rename.info.RootDirectory = nullptr;
  rename.info.FileNameLength = DWORD(units - 1) * sizeof(WCHAR);
  DWORD size = DWORD(sizeof(FILE_RENAME_INFO) + rename.info.FileNameLength);
  return SetFileInformationByHandle(handle, FileRenameInfo, &rename.info, size) != 0;
}

}  // namespace

PlatformFolder* PlatformOpenFolder(const char* path) { return HoldFolder(path, false); }

PlatformFolder* PlatformOpenSubfolder(PlatformFolder* parent, const char* name) {
  char path[MAX_PATH];
  if (!JoinFolder(parent->path, name, path)) return nullptr;
  return HoldFolder(path, true);
}

void PlatformCloseFolder(PlatformFolder* folder) {
  CloseHandle(folder->handle);
  std::free(folder);
}

PlatformFile* PlatformOpenForReading(PlatformFolder* folder, const char* name) {
  char path[MAX_PATH];
  if (!JoinFolder(folder->path, name, path)) return nullptr;
  auto* file = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
  if (file == nullptr) return nullptr;
  file->handle = OpenRegular(path, &file->opened);
  if (file->handle != INVALID_HANDLE_VALUE) return file;
  std::free(file);
  return nullptr;
}

PlatformFile* PlatformCreateOutput(PlatformFolder* folder, const char* name, PlatformFile* input) {
  auto* output = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
  if (output == nullptr) return nullptr;
  output->folder = folder;
  output->name = name;
  output->input = input;
  output->handle = CreateTemporary(output);
  if (output->handle != INVALID_HANDLE_VALUE) return output;
  std::free(output);
  return nullptr;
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

bool PlatformCommitOutput(PlatformFile* output) {
  HANDLE handle = output->handle;
  char path[MAX_PATH];
  bool readOnly = (output->input->opened.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  bool exists = false;
  bool ok = JoinFolder(output->folder->path, output->name, path) &&
            MayReplace(path, output->input, &exists);
  if (ok && exists) KeepSpelling(output, path);
  // The attributes the output ends with (no longer hidden; read-only as
  // the input) are set while the file is still marked for deletion; the
  // mark comes off only right before the rename.
  ok = ok &&
       ChangeAttributes(handle, readOnly ? FILE_ATTRIBUTE_READONLY : 0, FILE_ATTRIBUTE_HIDDEN) &&
       MarkForDeletion(handle, false);
  bool renamed = ok && RenameOver(handle, path);
  if (!renamed) {
    // Back to a hidden, deletable file, removed when its handle closes.
    ChangeAttributes(handle, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY);
    if (!MarkForDeletion(handle, true)) {
      CloseHandle(handle);
      DeleteFileA(output->temporary);
      handle = INVALID_HANDLE_VALUE;
    }
  }
  // Errors on storing the data surface in WriteFile; a failed close leaves
  // the output as written.
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  std::free(output);
  return renamed;
}

void PlatformDiscardOutput(PlatformFile* output) {
  // Still marked for deletion: closing the handle removes the file.
  CloseHandle(output->handle);
  std::free(output);
}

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

// The hint is not used here: outputs take their room as they are written.
void PlatformReserve(PlatformFile*, unsigned long long) {}

void PlatformClose(PlatformFile* file) {
  CloseHandle(file->handle);
  std::free(file);
}

PlatformListing* PlatformOpenListing(PlatformFolder* folder) {
  // The folder's path plus "*.*" matches every entry. Joined here, not by
  // the caller, because only this system lists through a pattern.
  char pattern[MAX_PATH];
  if (!JoinFolder(folder->path, "*.*", pattern)) return nullptr;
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
  FlushOutput();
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

namespace {

// Whether the console shows UTF-8: -1 until first asked.
int consoleShowsUtf8 = -1;

}  // namespace

// A console turns the bytes written to it into characters through its
// output code page, which PlatformStartRun set to the process's own for the
// run: UTF-8 where the exe's manifest is honoured. Under any other code page
// the bytes 0x80 to 0x9F are single characters, some of which the code page
// maps to C1 controls.
bool PlatformTerminalShowsUtf8() {
  if (consoleShowsUtf8 == -1) consoleShowsUtf8 = GetConsoleOutputCP() == CP_UTF8 ? 1 : 0;
  return consoleShowsUtf8 == 1;
}

// Standard output is written through its handle, so that each block goes
// out in exactly one WriteFile whatever the C runtime's text mode would make
// of it; the line ends that text mode would add are spelled here instead.
const char kLineEnd[] = "\r\n";

void PlatformWriteOutput(const char* bytes, size_t count) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (count > 0) {
    DWORD want = DWORD(count < kMaxTransfer ? count : kMaxTransfer);
    DWORD written = 0;
    if (!WriteFile(output, bytes, want, &written, nullptr) || written == 0) return;
    bytes += written;
    count -= written;
  }
}
