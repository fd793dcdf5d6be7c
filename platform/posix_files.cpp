// The POSIX backend (Linux): folders, files, outputs and listings.
//
// Exclusive opens. While an input is open, no other open of the same file by
// this tool succeeds: every input is held with an exclusive, non-blocking
// flock(). flock() locks belong to each open of a file, so a second open of
// the input by this very process (through a hard link or a symbolic link) or
// by another run busy with the same file cannot take the lock. Other programs
// ignore the lock and may still write the input: its size and times are
// compared before an output is put in place, and a changed input gives no
// output.
//
// Only regular files. A name is first opened with O_PATH, which gives a
// handle for looking at the file without reading, writing or any of the
// effects that opening a device has. Only when fstat() shows a regular file
// is that very file opened for reading, through /proc/self/fd, so swapping
// the name in between changes nothing. Where /proc is missing (some chroots),
// the name is opened a second time, non-blocking and without taking a
// terminal, and refused unless it is still the file that was looked at: a
// device swapped in during that instant would be opened, but never read.
//
// Whole outputs. An output is written to an unnamed O_TMPFILE file in its own
// folder and named only when complete: linked in under the output name itself
// when nothing stands there yet, otherwise given a hidden name and renamed
// over the output name at once. A run killed by any signal leaves nothing,
// except during the instant between those last two steps. Where the file
// system has no O_TMPFILE, or /proc is missing, the temporary file is hidden
// and named from the start, and removed again when the output is given up,
// and by the signal handlers of posix_signals.cpp.
// Hidden names start with ".grizzen-" and never end in ".bmp".
//
// Folders. Every folder is held by a handle, subfolders are opened from their
// parent's handle without following links, and files are opened and written
// relative to the handle of their folder: a folder renamed or replaced by a
// link while a scan runs cannot lead it anywhere else. Descriptors are
// limited (ulimit -n), so a deep walk releases the folders it is not working
// in: the descriptor is closed and the folder's device and inode are kept.
// It is regained through ".." of a subfolder or by its name in its parent,
// never through a link, and only when the folder found there has that same
// device and inode.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix_signals.h"
#include "platform/temporary_name.h"

struct PlatformFolder {
  int fd;  // -1 while released
  // Which folder it is, recorded when it is released.
  dev_t device;
  ino_t inode;
};

struct PlatformFile {
  int fd;
  // Inputs: the file as it was when opened, to notice a change by another
  // program; and whether /proc could reopen it (outputs then may use
  // O_TMPFILE, whose linking in goes through /proc as well).
  struct stat opened;
  bool throughProc;
  // Outputs: where the output goes, what it is made from, and the name of
  // its temporary file ("" while it has none: an unnamed O_TMPFILE).
  PlatformFolder* folder;
  const char* name;
  PlatformFile* input;
  char temporary[32];
};

struct PlatformListing {
  DIR* dir;
};

const char kPathSeparator = '/';

bool PlatformIsSeparator(char c) { return c == '/'; }

namespace {

// Every open is close-on-exec and never makes a device the controlling
// terminal.
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY;
constexpr char kTemporaryPrefix[] = ".grizzen-";


// The sequence temporary names are drawn from; 0 until first seeded.
unsigned long long nameState = 0;

// A fresh hidden name: ".grizzen-" and twelve hex digits, from a sequence
// seeded once per run, so that names left by a killed run or planted by
// someone else only cost a retry.
void NextTemporaryName(char* name, size_t size) {
  if (nameState == 0) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    nameState = (unsigned long long)(now.tv_nsec) ^ ((unsigned long long)(now.tv_sec) << 20) ^
                ((unsigned long long)(getpid()) << 40) ^ 0x9E3779B97F4A7C15ull;
  }
  unsigned long long z = NextNameBits(&nameState);
  std::snprintf(name, size, "%s%012llx", kTemporaryPrefix, z & 0xFFFFFFFFFFFFull);
}

constexpr int kNameAttempts = 32;

// One read asks for at most this much: Linux delivers at most a little less
// than 2 GiB per call, which must not be mistaken for the end of the file.
constexpr size_t kMaxTransfer = size_t(1) << 30;

// Outputs at least this large get their room set aside before they are
// written (see PlatformReserve).
constexpr unsigned long long kReserveFrom = 1 << 20;

void ProcPath(int fd, char* path, size_t size) { std::snprintf(path, size, "/proc/self/fd/%d", fd); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the input still is what was opened: same size, same modification
// and change times (to the file system's resolution).
bool Unchanged(const PlatformFile* input) {
  struct stat now;
  if (fstat(input->fd, &now) != 0) return false;
  return now.st_size == input->opened.st_size && SameTime(now.st_mtim, input->opened.st_mtim) &&
         SameTime(now.st_ctim, input->opened.st_ctim);
}

// Records why a call failed: the failure given, or the one errno names.
void Fail(PlatformStatus* status, PlatformFailure failure, int code) {
  if (status == nullptr) return;
  status->failure = failure;
  status->code = code;
}

PlatformFailure FailureOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kFailureNotFound;
    case EACCES:
    case EPERM:
      return kFailureDenied;
    case EWOULDBLOCK:
      return kFailureInUse;
    case EMFILE:
    case ENFILE:
      return kFailureNoHandles;
    default:
      return kFailureOther;
  }
}

void FailWithErrno(PlatformStatus* status) { Fail(status, FailureOf(errno), errno); }

// What a file that is not a regular one is.
PlatformFailure KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return kFailureFolder;
  if (S_ISFIFO(mode)) return kFailureFifo;
  if (S_ISSOCK(mode)) return kFailureSocket;
  return kFailureDevice;
}

// Whether an output may replace what is at name in folder: nothing, a
// regular file, or a link; but never the input itself, under any of its
// names. Nothing there is reported as kFailureNotFound, and allowed.
bool MayReplaceAt(int folder, const char* name, const PlatformFile* input,
                  PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  struct stat there;
  if (fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
    FailWithErrno(status);
    return errno == ENOENT;
  }
  if (S_ISLNK(there.st_mode)) {
    struct stat target;
    if (fstatat(folder, name, &target, 0) == 0 && SameFile(target, input->opened)) {
      Fail(status, kFailureIsInput, 0);
      return false;
    }
    return true;
  }
  if (!S_ISREG(there.st_mode)) {
    Fail(status, KindOf(there.st_mode), 0);
    return false;
  }
  if (SameFile(there, input->opened)) {
    Fail(status, kFailureIsInput, 0);
    return false;
  }
  return true;
}

bool MayReplace(const PlatformFile* output) {
  return MayReplaceAt(output->folder->fd, output->name, output->input, nullptr);
}

// Opens name in folder for reading, refusing anything but a regular file
// without opening it for I/O.
int OpenRegular(int folder, const char* name, struct stat* opened, bool* throughProc,
                PlatformStatus* status) {
  int handle = openat(folder, name, O_PATH | kOpenFlags);
  if (handle == -1) {
    FailWithErrno(status);
    return -1;
  }
  int fd = -1;
  if (fstat(handle, opened) != 0) {
    FailWithErrno(status);
  } else if (!S_ISREG(opened->st_mode)) {
    Fail(status, KindOf(opened->st_mode), 0);
  } else {
    char path[32];
    ProcPath(handle, path, sizeof path);
    fd = open(path, O_RDONLY | kOpenFlags);
    *throughProc = fd != -1;
    if (fd == -1 && errno == ENOENT) {
      // No /proc: open the name again and keep it only if it is the file
      // that was looked at.
      fd = openat(folder, name, O_RDONLY | O_NONBLOCK | kOpenFlags);
      struct stat again;
      if (fd != -1 && (fstat(fd, &again) != 0 || !SameFile(again, *opened) ||
                       fcntl(fd, F_SETFL, 0) != 0)) {
        close(fd);
        fd = -1;
        errno = ENOENT;  // not the file that was looked at: as good as gone
      }
    }
    if (fd == -1) FailWithErrno(status);
  }
  close(handle);
  return fd;
}

// An unnamed temporary file in folder, or -1 where the file system or the
// kernel has none (or another error, which the named attempt meets again).
int CreateUnnamed(int folder, mode_t mode) {
  return openat(folder, ".", O_TMPFILE | O_WRONLY | kOpenFlags, mode);
}

// A new hidden file in folder, its name in output->temporary.
int CreateNamed(PlatformFile* output, mode_t mode) {
  InstallRemovalHandlers();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NextTemporaryName(output->temporary, sizeof output->temporary);
    sigset_t saved;
    HoldRemovalSignals(&saved);
    int fd = openat(output->folder->fd, output->temporary,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, mode);
    int error = errno;
    if (fd != -1) SetPendingTemporary(output->folder->fd, output->temporary);
    ReleaseRemovalSignals(&saved);
    if (fd != -1) return fd;
    if (error != EEXIST) break;
  }
  output->temporary[0] = '\0';
  return -1;
}

// Links the unnamed temporary file in under name, through /proc; fails
// (EEXIST) when anything stands at that name.
bool LinkUnnamedAs(PlatformFile* output, const char* name) {
  char path[32];
  ProcPath(output->fd, path, sizeof path);
  return linkat(AT_FDCWD, path, output->folder->fd, name, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed temporary file a hidden name, through /proc.
bool LinkUnnamed(PlatformFile* output) {
  char path[32];
  ProcPath(output->fd, path, sizeof path);
  InstallRemovalHandlers();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NextTemporaryName(output->temporary, sizeof output->temporary);
    // A signal between the link and the rename must find the name to
    // remove; one that finds a name never linked must not remove another
    // run's file of that name.
    sigset_t saved;
    HoldRemovalSignals(&saved);
    bool linked =
        linkat(AT_FDCWD, path, output->folder->fd, output->temporary, AT_SYMLINK_FOLLOW) == 0;
    int error = errno;
    if (linked) SetPendingTemporary(output->folder->fd, output->temporary);
    ReleaseRemovalSignals(&saved);
    if (linked) return true;
    if (error != EEXIST) break;
  }
  output->temporary[0] = '\0';
  return false;
}

// Gives a new output the input's group, then the input's group permissions
// (less the file mode mask, as for every new file). Where the run may not
// give it that group (its owner is not a member), it keeps the group it was
// created with and no group permissions at all, so that it is never open to
// a group the input was not. Where the file system keeps no owners (FAT,
// exFAT), the change fails and the file stays as such a file system shows
// every file.
void GiveInputGroup(int fd, gid_t group, mode_t mode) {
  if (fchown(fd, uid_t(-1), group) == 0 && (mode & 070) != 0) {
    mode_t mask = umask(0);  // read by setting it, and put back at once
    umask(mask);
    fchmod(fd, mode & ~mask);
  }
}

void RemoveTemporary(PlatformFile* output) {
  if (output->temporary[0] != '\0') unlinkat(output->folder->fd, output->temporary, 0);
  ClearPendingTemporary();
}

// A folder record for an open folder descriptor; nullptr (the descriptor
// closed) when fd is -1 or no record can be had.
PlatformFolder* WrapFolder(int fd, PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  if (fd == -1) {
    FailWithErrno(status);
    return nullptr;
  }
  auto* folder = static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder)));
  if (folder == nullptr) {
    Fail(status, kFailureOther, ENOMEM);
    close(fd);
    return nullptr;
  }
  folder->fd = fd;
  folder->device = 0;
  folder->inode = 0;
  return folder;
}

// Opens the folder called name in the folder held by at, never through a
// link.
int OpenSubfolder(int at, const char* name) {
  return openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | kOpenFlags);
}

}  // namespace

PlatformFolder* PlatformOpenFolder(const char* path, PlatformStatus* status) {
  return WrapFolder(open(path[0] == '\0' ? "." : path, O_RDONLY | O_DIRECTORY | kOpenFlags),
                    status);
}

PlatformFolder* PlatformOpenSubfolder(PlatformFolder* parent, const char* name,
                                      PlatformStatus* status) {
  return WrapFolder(OpenSubfolder(parent->fd, name), status);
}

void PlatformCloseFolder(PlatformFolder* folder) {
  if (folder->fd != -1) close(folder->fd);
  std::free(folder);
}

void PlatformReleaseFolder(PlatformFolder* folder) {
  if (folder->fd == -1) return;
  // An open descriptor always describes itself; should it not, the identity
  // stays 0, which no folder has, and the folder is never regained.
  struct stat status;
  if (fstat(folder->fd, &status) == 0) {
    folder->device = status.st_dev;
    folder->inode = status.st_ino;
  }
  close(folder->fd);
  folder->fd = -1;
}

bool PlatformRegainFolder(PlatformFolder* folder, PlatformFolder* from, const char* name,
                          PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  if (folder->fd != -1) return true;
  int fd = OpenSubfolder(from->fd, name);
  if (fd == -1) {
    FailWithErrno(status);
    return false;
  }
  struct stat found;
  if (fstat(fd, &found) != 0 || found.st_dev != folder->device || found.st_ino != folder->inode) {
    Fail(status, kFailureNotFound, ENOENT);
    close(fd);
    return false;
  }
  folder->fd = fd;
  return true;
}

namespace {

// Opens a regular file for reading, with the exclusive lock or without.
PlatformFile* OpenFile(PlatformFolder* folder, const char* name, bool exclusive,
                       PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  auto* file = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
  if (file == nullptr) {
    Fail(status, kFailureOther, ENOMEM);
    return nullptr;
  }
  file->fd = OpenRegular(folder->fd, name, &file->opened, &file->throughProc, status);
  if (file->fd != -1 && !exclusive) return file;
  if (file->fd != -1 && flock(file->fd, LOCK_EX | LOCK_NB) == 0) return file;
  if (file->fd != -1) {
    FailWithErrno(status);
    close(file->fd);
  }
  std::free(file);
  return nullptr;
}

}  // namespace

PlatformFile* PlatformOpenForReading(PlatformFolder* folder, const char* name,
                                     PlatformStatus* status) {
  return OpenFile(folder, name, true, status);
}

PlatformFile* PlatformOpenShared(PlatformFolder* folder, const char* name,
                                 PlatformStatus* status) {
  return OpenFile(folder, name, false, status);
}

bool PlatformMayReplace(PlatformFolder* folder, const char* name, PlatformFile* input,
                        PlatformStatus* status) {
  return MayReplaceAt(folder->fd, name, input, status);
}

PlatformFile* PlatformCreateOutput(PlatformFolder* folder, const char* name, PlatformFile* input) {
  auto* output = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
  if (output == nullptr) return nullptr;
  output->folder = folder;
  output->name = name;
  output->input = input;
  // Read and write permissions as the input has them; the file mode mask
  // applies as to every new file. The file starts with no group permissions
  // and gets the input's only with the input's group, before any byte is
  // written: created open to the group of the run (or of the folder), a
  // member could open the named file in between and read the output
  // through that handle for as long as it is kept.
  mode_t mode = input->opened.st_mode & 0666;
  mode_t ownerAndOthers = mode & ~mode_t(070);
  output->fd = -1;
  if (input->throughProc) {
    output->fd = CreateUnnamed(folder->fd, ownerAndOthers);
  }
  if (output->fd == -1) output->fd = CreateNamed(output, ownerAndOthers);
  if (output->fd != -1) {
    GiveInputGroup(output->fd, input->opened.st_gid, mode);
    return output;
  }
  std::free(output);
  return nullptr;
}

bool PlatformRead(PlatformFile* file, void* buffer, size_t count, size_t* delivered) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  while (total < count) {
    size_t want = count - total < kMaxTransfer ? count - total : kMaxTransfer;
    ssize_t got = read(file->fd, bytes + total, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *delivered = total;
      return false;
    }
    total += size_t(got);
    // A regular file delivers less than asked for only at its end; reading
    // again would just return nothing.
    if (size_t(got) < want) break;
  }
  *delivered = total;
  return true;
}

// A file renamed over an existing one has its data written out at once
// (a file system's guard for programs that replace files this way), which
// costs least when the file's room was set aside before it was written.
// New outputs gain nothing from it, and small ones pay for the extra calls.
// The file's size still grows only with what is written.
void PlatformReserve(PlatformFile* output, unsigned long long size) {
  struct stat there;
  if (size >= kReserveFrom &&
      fstatat(output->folder->fd, output->name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(there.st_mode)) {
    fallocate(output->fd, FALLOC_FL_KEEP_SIZE, 0, off_t(size));
  }
}

bool PlatformWrite(PlatformFile* file, const void* buffer, size_t count) {
  auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t total = 0;
  while (total < count) {
    ssize_t put = write(file->fd, bytes + total, count - total);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    total += size_t(put);
  }
  return true;
}

bool PlatformCommitOutput(PlatformFile* output) {
  bool ok = Unchanged(output->input);
  // A new output, where nothing stands at its name yet, is linked in under
  // that very name: the link fails when anything is there, so nothing there
  // can be replaced or written through, and no rename is needed. Otherwise
  // it gets a hidden name and is renamed over what is there, if that may be
  // replaced. An unnamed file's handle must still be open to link it.
  bool placed = false;
  if (ok && output->temporary[0] == '\0') {
    placed = LinkUnnamedAs(output, output->name);
    if (!placed && errno != EEXIST) ok = false;
  }
  if (ok && !placed) ok = MayReplace(output);
  if (ok && !placed && output->temporary[0] == '\0') ok = LinkUnnamed(output);
  // The close is where a file system may report that data was not stored.
  // (Unnamed files exist only on local file systems, which report nothing
  // there; a new output already in place would be taken back.)
  if (close(output->fd) != 0) {
    if (placed) unlinkat(output->folder->fd, output->name, 0);
    ok = false;
  }
  if (ok && !placed) {
    ok = renameat(output->folder->fd, output->temporary, output->folder->fd, output->name) == 0;
  }
  if (ok) {
    ClearPendingTemporary();
  } else {
    RemoveTemporary(output);
  }
  std::free(output);
  return ok;
}

void PlatformDiscardOutput(PlatformFile* output) {
  close(output->fd);
  RemoveTemporary(output);
  std::free(output);
}

void PlatformClose(PlatformFile* file) {
  close(file->fd);
  std::free(file);
}

PlatformListing* PlatformOpenListing(PlatformFolder* folder, PlatformStatus* status) {
  Fail(status, kFailureNone, 0);
  // The listing reads through its own handle, so that the folder's stays
  // free for opening files while entries are delivered.
  int fd = fcntl(folder->fd, F_DUPFD_CLOEXEC, 0);
  if (fd == -1) {
    FailWithErrno(status);
    return nullptr;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    FailWithErrno(status);
    close(fd);
    return nullptr;
  }
  rewinddir(dir);
  auto* listing = static_cast<PlatformListing*>(std::malloc(sizeof(PlatformListing)));
  if (listing == nullptr) {
    Fail(status, kFailureOther, ENOMEM);
    closedir(dir);
    return nullptr;
  }
  listing->dir = dir;
  return listing;
}

namespace {

// What an entry is, asking the file system only when the listing does not
// say. A link is classed by what it points to, but never followed into.
PlatformEntryKind ClassifyEntry(DIR* dir, const struct dirent* entry) {
  unsigned char type = entry->d_type;
  struct stat status;
  if (type == DT_UNKNOWN) {
    if (fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return kEntryFile;
    if (S_ISDIR(status.st_mode)) return kEntryFolder;
    if (S_ISLNK(status.st_mode)) type = DT_LNK;
  }
  if (type == DT_DIR) return kEntryFolder;
  if (type == DT_LNK && fstatat(dirfd(dir), entry->d_name, &status, 0) == 0 &&
      S_ISDIR(status.st_mode)) {
    return kEntryFolderLink;
  }
  return kEntryFile;
}

}  // namespace

bool PlatformNextEntry(PlatformListing* listing, PlatformEntry* entry) {
  for (;;) {
    const struct dirent* found = readdir(listing->dir);
    if (found == nullptr) return false;
    size_t length = std::strlen(found->d_name);
    if (length >= sizeof entry->name) continue;  // cannot be named in a path anyway
    std::memcpy(entry->name, found->d_name, length + 1);
    entry->kind = ClassifyEntry(listing->dir, found);
    return true;
  }
}

void PlatformCloseListing(PlatformListing* listing) {
  closedir(listing->dir);
  std::free(listing);
}


void PlatformDescribeStatus(const PlatformStatus& status, char* text, size_t size) {
  if (size == 0) return;
  const char* words = status.code != 0 ? std::strerror(status.code) : "";
  if (words[0] == '\0') words = status.failure == kFailureNotFound ? "not found" : "failed";
  std::snprintf(text, size, "%s", words);
}
