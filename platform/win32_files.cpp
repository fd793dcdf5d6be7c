// The Windows backend (kernel32): folders, files, outputs and listings.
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
// no room for more, and never ends in ".bmp"). The call after the one that
// creates the file marks it for deletion, so from then on Ctrl-C, closing
// the console or ending the process in any way removes it. Once every byte
// is written, the mark is taken off and the file is renamed over the output
// name in one step: the name holds the earlier file or the complete new
// output, never a part of one. A killed run can leave the hidden file
// behind in two instants only: between its creation and the mark (the file
// still empty), and between taking the mark off and the rename. Creating the
// file with FILE_FLAG_DELETE_ON_CLOSE would close the first, but that mark
// can never be taken off, and the output must outlive its handle.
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
// Handles are not scarce here, so a folder that a deep walk releases keeps
// its handle, and with it its place: regaining it needs nothing.
//
// Names. A name is joined to its folder's path only when Windows takes it
// as the name of that very entry (IsOwnName). Wine lists the names of Linux
// files as they are, so a listing can deliver "..\x.bmp", "a:b" or "x."; a
// folder so named is reported as one that is never entered, and a file so
// named, or an output name made from it, is refused before any path is
// built: such a name never leads out of its folder, into a stream, to a
// device or to the entry Windows would take it for.
//
// Paths: the backslash is written between folder and name; the slash is
// accepted as well, and the colon of a drive ("C:pic.bmp") ends the folder
// part too, so a file name never reaches back into a drive prefix.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "platform/win32_names.h"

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
  HANDLE search;             // INVALID_HANDLE_VALUE for a folder with no entries at all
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

// Records why a call failed: the failure given, with the system's code.
void Fail(PlatformStatus* status, PlatformFailure failure, DWORD code) {
  if (status == nullptr) return;
  status->failure = failure;
  status->code = int(code);
}

// Records the failure the last call's error code names.
void FailWithLastError(PlatformStatus* status) {
  DWORD error = GetLastError();
  PlatformFailure failure = kFailureOther;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      failure = kFailureNotFound;
      break;
    case ERROR_ACCESS_DENIED:
      failure = kFailureDenied;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      failure = kFailureInUse;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      failure = kFailureNoHandles;
      break;
    case ERROR_INVALID_NAME:
      failure = kFailureUnspellableName;
      break;
    default:
      break;
  }
  Fail(status, failure, error);
}

// Why a bare name is refused before any path is built: a '?' stands for a
// character the code page could not hold; anything else is a name Windows
// would take for another entry's.
void FailForName(PlatformStatus* status, const char* name) {
  Fail(status, std::strchr(name, '?') != nullptr ? kFailureUnspellableName : kFailureUnsafeName,
       0);
}

// What a handle that is not a file on disk is.
PlatformFailure KindOf(HANDLE handle) {
  return GetFileType(handle) == FILE_TYPE_PIPE ? kFailureFifo : kFailureDevice;
}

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

// Whether name, a bare name in the code page, is one Windows takes as the
// name of the very entry so called.
bool IsOwnEntryName(const char* name) {
  wchar_t wide[MAX_PATH];
  return PathToWide(name, wide, MAX_PATH) && IsOwnName(wide);
}

// Joins a folder's path and the bare name of an entry in it, as JoinFolder
// does, unless Windows would take the name for another entry's or for a
// path: such a name never reaches a path. status, when given, says why a
// name was refused.
bool JoinEntry(const char* folder, const char* name, char* path, PlatformStatus* status) {
  if (!IsOwnEntryName(name)) {
    FailForName(status, name);
    return false;
  }
  if (!JoinFolder(folder, name, path)) {
    Fail(status, kFailurePathTooLong, 0);
    return false;
  }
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
PlatformFolder* HoldFolder(const char* path, bool noLinks, PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  // An empty path and a drive ("C:") name a current folder, which the
  // system opens as ".".
  char openPath[MAX_PATH];
  size_t length = std::strlen(path);
  bool current = length == 0 || path[length - 1] == ':';
  if (length + (current ? 2 : 1) > sizeof openPath) {
    Fail(status, kFailurePathTooLong, 0);
    return nullptr;
  }
  std::memcpy(openPath, path, length);
  if (current) openPath[length++] = '.';
  openPath[length] = '\0';

  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Listing access, not attributes only: a handle that may read data counts
  // for sharing, and its missing delete sharing is what keeps the folder in
  // place.
  HANDLE handle = CreateFileA(openPath, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              kShareAllButDelete, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    FailWithLastError(status);
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information;
  bool usable = Describe(handle, &information) && IsFolder(information) &&
                !(noLinks && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT));
  auto* folder =
      usable ? static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder))) : nullptr;
  if (folder == nullptr) {
    Fail(status, usable ? kFailureOther : kFailureNotFound, usable ? ERROR_OUTOFMEMORY
                                                                   : ERROR_DIRECTORY);
    CloseHandle(handle);
    return nullptr;
  }
  folder->handle = handle;
  std::memcpy(folder->path, path, std::strlen(path) + 1);
  return folder;
}

// Opens the file at path for reading, with share mode share (0 for a
// conversion's exclusive open), refusing anything but a file on disk without
// opening it for reading.
HANDLE OpenRegular(const char* path, DWORD share, BY_HANDLE_FILE_INFORMATION* opened,
                   PlatformStatus* status) {
  // Backup semantics let the look open a folder too, which is then refused
  // as a folder; without them the system refuses it as access denied.
  HANDLE look = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (look == INVALID_HANDLE_VALUE) {
    FailWithLastError(status);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (GetFileType(look) != FILE_TYPE_DISK) {
    Fail(status, KindOf(look), 0);
  } else if (!Describe(look, opened)) {
    FailWithLastError(status);
  } else if (IsFolder(*opened)) {
    Fail(status, kFailureFolder, 0);
  } else {
    handle = ReOpenFile(look, GENERIC_READ, share, 0);
    if (handle == INVALID_HANDLE_VALUE) FailWithLastError(status);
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

// The sequence temporary names are drawn from; 0 until first seeded.
unsigned long long nameState = 0;

// A fresh hidden name: ".grizzen-" and twelve hex digits, or a dot and as
// many of the digits as room allows. The digits come from a sequence seeded
// once per run, so that names left by someone else only cost a retry.
bool NextTemporaryName(char* name, size_t room) {
  if (nameState == 0) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    nameState = (unsigned long long)(counter.QuadPart) ^
                ((unsigned long long)(GetCurrentProcessId()) << 40) ^ 0x9E3779B97F4A7C15ull;
  }
  unsigned long long z = NextNameBits(&nameState);
  constexpr char kHex[] = "0123456789abcdef";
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

// Creates the hidden temporary file of output in its folder, then marks it
// for deletion. Returns INVALID_HANDLE_VALUE on failure.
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
// exists tells whether anything is there; status, when given, what stands
// in the way (kFailureNotFound when nothing is there).
bool MayReplace(const char* path, const PlatformFile* input, bool* exists,
                PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  HANDLE there = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  *exists = there != INVALID_HANDLE_VALUE;
  if (there == INVALID_HANDLE_VALUE) {
    FailWithLastError(status);
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION information;
  std::memset(&information, 0, sizeof information);
  bool may = false;
  if (GetFileType(there) != FILE_TYPE_DISK) {
    Fail(status, KindOf(there), 0);
  } else if (!Describe(there, &information)) {
    FailWithLastError(status);
  } else if (IsFolder(information)) {
    Fail(status, kFailureFolder, 0);
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    Fail(status, kFailureReadOnly, 0);
  } else if (SameFile(information, input->opened)) {
    Fail(status, kFailureIsInput, 0);
  } else {
    may = true;
  }
  bool link = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  CloseHandle(there);
  if (may && link) {
    // A link is replaced, unless it leads to the input.
    HANDLE target = CreateFileA(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target != INVALID_HANDLE_VALUE) {
      may = Describe(target, &information) && !SameFile(information, input->opened);
      if (!may) Fail(status, kFailureIsInput, 0);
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
    JoinEntry(output->folder->path, found.cFileName, path, nullptr);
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

// Whether a listed name is "." or "..", the folder itself and its parent.
bool IsDotName(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

}  // namespace

PlatformFolder* PlatformOpenFolder(const char* path, PlatformStatus* status) {
  return HoldFolder(path, false, status);
}

PlatformFolder* PlatformOpenSubfolder(PlatformFolder* parent, const char* name,
                                      PlatformStatus* status) {
  char path[MAX_PATH];
  if (!JoinEntry(parent->path, name, path, status)) return nullptr;
  return HoldFolder(path, true, status);
}

void PlatformCloseFolder(PlatformFolder* folder) {
  CloseHandle(folder->handle);
  std::free(folder);
}

// The handle stays: it costs little, and it keeps the folder from being
// renamed or removed, so the folder is still where it was when regained.
void PlatformReleaseFolder(PlatformFolder*) {}

bool PlatformRegainFolder(PlatformFolder*, PlatformFolder*, const char*, PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  return true;
}

namespace {

// Opens the file called name in folder for reading with share mode share.
PlatformFile* OpenFile(PlatformFolder* folder, const char* name, DWORD share,
                       PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  char path[MAX_PATH];
  if (!JoinEntry(folder->path, name, path, status)) return nullptr;
  auto* file = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
  if (file == nullptr) {
    Fail(status, kFailureOther, ERROR_OUTOFMEMORY);
    return nullptr;
  }
  file->handle = OpenRegular(path, share, &file->opened, status);
  if (file->handle != INVALID_HANDLE_VALUE) return file;
  std::free(file);
  return nullptr;
}

}  // namespace

PlatformFile* PlatformOpenForReading(PlatformFolder* folder, const char* name,
                                     PlatformStatus* status) {
  return OpenFile(folder, name, 0, status);
}

PlatformFile* PlatformOpenShared(PlatformFolder* folder, const char* name,
                                 PlatformStatus* status) {
  return OpenFile(folder, name, kShareAll, status);
}

bool PlatformMayReplace(PlatformFolder* folder, const char* name, PlatformFile* input,
                        PlatformStatus* status) {
  char path[MAX_PATH];
  if (!JoinEntry(folder->path, name, path, status)) return false;
  bool exists = false;
  return MayReplace(path, input, &exists, status);
}

PlatformFile* PlatformCreateOutput(PlatformFolder* folder, const char* name, PlatformFile* input) {
  // Refused before the temporary file exists: the name could never be given.
  if (!IsOwnEntryName(name)) return nullptr;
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
  bool ok = JoinEntry(output->folder->path, output->name, path, nullptr) &&
            MayReplace(path, output->input, &exists, nullptr);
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

// The hint is not used here: outputs take their room as they are written.
void PlatformReserve(PlatformFile*, unsigned long long) {}

void PlatformClose(PlatformFile* file) {
  CloseHandle(file->handle);
  std::free(file);
}

PlatformListing* PlatformOpenListing(PlatformFolder* folder, PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  // The folder's path plus "*.*" matches every entry. Joined here, not by
  // the caller, because only this system lists through a pattern.
  char pattern[MAX_PATH];
  if (!JoinFolder(folder->path, "*.*", pattern)) {
    Fail(status, kFailurePathTooLong, 0);
    return nullptr;
  }
  wchar_t widePattern[MAX_PATH];
  if (!PathToWide(pattern, widePattern, MAX_PATH)) {
    FailWithLastError(status);
    return nullptr;
  }

  auto* listing = static_cast<PlatformListing*>(std::malloc(sizeof(PlatformListing)));
  if (listing == nullptr) {
    Fail(status, kFailureOther, ERROR_OUTOFMEMORY);
    return nullptr;
  }
  listing->search = FindFirstFileW(widePattern, &listing->pending);
  listing->hasPending = listing->search != INVALID_HANDLE_VALUE;
  // A drive's root holds no "." or "..": when it is empty, the search finds
  // nothing at all, which is an empty listing, not a failure.
  if (!listing->hasPending && GetLastError() != ERROR_FILE_NOT_FOUND) {
    FailWithLastError(status);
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
    // A folder that is a reparse point (a symbolic link or a junction) may
    // lead back up the tree: it is reported as a link and never descended.
    // A folder whose name came out with '?' in it is not entered either:
    // the path built from that name would not lead into it; nor is one
    // whose name Windows would take for another ("x." for "x", "..\y" for
    // a path). A file so named is reported as a file: opening it is refused.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      entry->kind = kEntryFile;
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      entry->kind = kEntryFolderLink;
    } else if (!exact || !(IsOwnName(found.cFileName) || IsDotName(found.cFileName))) {
      entry->kind = kEntryUnnamable;
    } else {
      entry->kind = kEntryFolder;
    }
    return true;
  }
}

void PlatformCloseListing(PlatformListing* listing) {
  if (listing->search != INVALID_HANDLE_VALUE) FindClose(listing->search);
  std::free(listing);
}


void PlatformDescribeStatus(const PlatformStatus& status, char* text, size_t size) {
  if (size == 0) return;
  text[0] = '\0';
  DWORD length = 0;
  if (status.code != 0) {
    length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            DWORD(status.code), 0, text, DWORD(size), nullptr);
  }
  // The system's message ends in a full stop and a line break.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
  if (length == 0) {
    std::snprintf(text, size, "%s", status.failure == kFailureNotFound ? "not found" : "failed");
  }
}
