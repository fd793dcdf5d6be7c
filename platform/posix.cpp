// The platform layer over POSIX (Linux).
//
// Exclusive opens. The system this tool was first written for opens files
// without sharing: while one handle is open, no other open of the same file
// succeeds. Here every input is held with an exclusive, non-blocking flock().
// flock() locks belong to each open of a file, so a second open of the input
// by this very process (through a hard link or a symbolic link) or by
// another run busy with the same file cannot take the lock. Other programs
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
// except during the instant between those last two steps. Where the file system has no O_TMPFILE, or
// /proc is missing, the temporary file is hidden and named from the start,
// and removed again when the output is given up, and on SIGINT, SIGTERM,
// SIGHUP and SIGXFSZ (unless the run was started with that signal ignored).
// Hidden names start with ".grizzen-" and never end in ".bmp".
//
// Folders. Every folder is held by a handle, subfolders are opened from their
// parent's handle without following links, and files are opened and written
// relative to the handle of their folder: a folder renamed or replaced by a
// link while a scan runs cannot lead it anywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "platform/utf8.h"

struct PlatformFolder {
  int fd;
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

// The temporary file to remove when a signal ends the run, if any. Set only
// while a named temporary file exists; read by the signal handler.
volatile sig_atomic_t gPendingSet = 0;
int gPendingFolder = -1;
char gPendingName[32];

void RemovePendingAndDie(int signalNumber) {
  if (gPendingSet) unlinkat(gPendingFolder, gPendingName, 0);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);  // delivered as soon as the handler returns
}

// The signals whose handler removes the temporary file.
constexpr int kRemovalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Installed once, before the first named temporary file. A signal the run
// was started with ignored stays ignored: a file size limit then makes
// writes fail, and the temporary file is removed the ordinary way.
void InstallSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signalNumber : kRemovalSignals) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

// Holds back the removal signals, so that a temporary file coming into
// being under a name and that name being recorded for the handler happen as
// one step: a signal in between would otherwise leave the file behind.
// Held signals are delivered when the mask is restored.
void HoldRemovalSignals(sigset_t* saved) {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : kRemovalSignals) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, saved);
}

void ReleaseRemovalSignals(const sigset_t* saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

void SetPending(const PlatformFile* output) {
  gPendingSet = 0;
  gPendingFolder = output->folder->fd;
  std::memcpy(gPendingName, output->temporary, sizeof gPendingName);
  gPendingSet = 1;
}

void ClearPending() { gPendingSet = 0; }

// A fresh hidden name: ".grizzen-" and twelve hex digits, from a sequence
// seeded once per run, so that names left by a killed run or planted by
// someone else only cost a retry.
void NextTemporaryName(char* name, size_t size) {
  static unsigned long long state = 0;
  if (state == 0) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = (unsigned long long)(now.tv_nsec) ^ ((unsigned long long)(now.tv_sec) << 20) ^
            ((unsigned long long)(getpid()) << 40) ^ 0x9E3779B97F4A7C15ull;
  }
  unsigned long long z = NextNameBits(&state);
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

// Whether the output may replace what is at its name: nothing, a regular
// file, or a link; but never the input itself, under any of its names.
bool MayReplace(const PlatformFile* output) {
  int folder = output->folder->fd;
  struct stat there;
  if (fstatat(folder, output->name, &there, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISLNK(there.st_mode)) {
    struct stat target;
    return fstatat(folder, output->name, &target, 0) != 0 ||
           !SameFile(target, output->input->opened);
  }
  return S_ISREG(there.st_mode) && !SameFile(there, output->input->opened);
}

// Opens name in folder for reading, refusing anything but a regular file
// without opening it for I/O.
int OpenRegular(int folder, const char* name, struct stat* opened, bool* throughProc) {
  int handle = openat(folder, name, O_PATH | kOpenFlags);
  if (handle == -1) return -1;
  int fd = -1;
  if (fstat(handle, opened) == 0 && S_ISREG(opened->st_mode)) {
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
      }
    }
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
  InstallSignalHandlers();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    NextTemporaryName(output->temporary, sizeof output->temporary);
    sigset_t saved;
    HoldRemovalSignals(&saved);
    int fd = openat(output->folder->fd, output->temporary,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, mode);
    int error = errno;
    if (fd != -1) SetPending(output);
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
  InstallSignalHandlers();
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
    if (linked) SetPending(output);
    ReleaseRemovalSignals(&saved);
    if (linked) return true;
    if (error != EEXIST) break;
  }
  output->temporary[0] = '\0';
  return false;
}

void RemoveTemporary(PlatformFile* output) {
  if (output->temporary[0] != '\0') unlinkat(output->folder->fd, output->temporary, 0);
  ClearPending();
}

}  // namespace

namespace {

// A folder record for an open directory descriptor; nullptr (the descriptor
// closed) when fd is -1 or no record can be had.
PlatformFolder* WrapFolder(int fd) {
  if (fd == -1) return nullptr;
  auto* folder = static_cast<PlatformFolder*>(std::malloc(sizeof(PlatformFolder)));
  if (folder == nullptr) {
    close(fd);
    return nullptr;
  }
  folder->fd = fd;
  return folder;
}

}  // namespace

PlatformFolder* PlatformOpenFolder(const char* path) {
  return WrapFolder(open(path[0] == '\0' ? "." : path, O_RDONLY | O_DIRECTORY | kOpenFlags));
}

PlatformFolder* PlatformOpenSubfolder(PlatformFolder* parent, const char* name) {
  return WrapFolder(openat(parent->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | kOpenFlags));
}

void PlatformCloseFolder(PlatformFolder* folder) {
  close(folder->fd);
  std::free(folder);
}

PlatformFile* PlatformOpenForReading(PlatformFolder* folder, const char* name) {
  auto* file = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
  if (file == nullptr) return nullptr;
  file->fd = OpenRegular(folder->fd, name, &file->opened, &file->throughProc);
  if (file->fd != -1 && flock(file->fd, LOCK_EX | LOCK_NB) == 0) return file;
  if (file->fd != -1) close(file->fd);
  std::free(file);
  return nullptr;
}

PlatformFile* PlatformCreateOutput(PlatformFolder* folder, const char* name, PlatformFile* input) {
  auto* output = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
  if (output == nullptr) return nullptr;
  output->folder = folder;
  output->name = name;
  output->input = input;
  // Read and write permissions as the input has them; the file mode mask
  // applies as to every new file.
  mode_t mode = input->opened.st_mode & 0666;
  output->fd = -1;
  if (input->throughProc) {
    output->fd = CreateUnnamed(folder->fd, mode);
  }
  if (output->fd == -1) output->fd = CreateNamed(output, mode);
  if (output->fd != -1) return output;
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
    ClearPending();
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

PlatformListing* PlatformOpenListing(PlatformFolder* folder) {
  // The listing reads through its own handle, so that the folder's stays
  // free for opening files while entries are delivered.
  int fd = dup(folder->fd);
  if (fd == -1) return nullptr;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return nullptr;
  }
  rewinddir(dir);
  auto* listing = static_cast<PlatformListing*>(std::malloc(sizeof(PlatformListing)));
  if (listing == nullptr) {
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
    if (S_ISDIR(status.st_mode)) return kEntryDirectory;
    if (S_ISLNK(status.st_mode)) type = DT_LNK;
  }
  if (type == DT_DIR) return kEntryDirectory;
  if (type == DT_LNK && fstatat(dirfd(dir), entry->d_name, &status, 0) == 0 &&
      S_ISDIR(status.st_mode)) {
    return kEntryDirectoryLink;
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

// The run: arguments arrive as bytes already, and the terminal shows them as
// it was set up to, so there is nothing to prepare or put back; only the
// lines held back are written out at the end.

bool PlatformStartRun(int*, char***) { return true; }

void PlatformEndRun(int status) {
  FlushOutput();
  std::exit(status);
}

// File names are bytes; where they are text they are UTF-8.
size_t PlatformCharacterSize(const char* text, size_t available) {
  return Utf8CharacterSize(text, available);
}

namespace {

// Whether standard output is a terminal: -1 until first asked. A plain
// variable rather than a function-local static, whose guard would tie the
// program to the C++ runtime library and cost every run its loading.
int outputIsTerminal = -1;

}  // namespace

bool PlatformOutputIsTerminal() {
  if (outputIsTerminal == -1) outputIsTerminal = isatty(STDOUT_FILENO) == 1 ? 1 : 0;
  return outputIsTerminal == 1;
}

namespace {

// Whether the terminal shows UTF-8: -1 until first asked.
int terminalShowsUtf8 = -1;

// Whether a character set's name is UTF-8's, spelled "UTF-8" (glibc, the
// BSDs) or "utf8", in either case.
bool IsUtf8Name(const char* name) {
  const char* rest = name;
  for (const char* letters = "utf"; *letters != '\0'; ++letters, ++rest) {
    if ((*rest | 0x20) != *letters) return false;
  }
  if (*rest == '-') ++rest;
  return std::strcmp(rest, "8") == 0;
}

}  // namespace

// The terminal's character set is the one the locale's character classes
// (LC_CTYPE) name, as the user's other tools take it. Setting that locale
// also changes what the C library takes for a letter or a multibyte
// character; the tool treats names as bytes, so the "C" locale every program
// starts in is put back at once. A locale that cannot be set (no locale data
// for it) counts as not UTF-8: the safe answer.
bool PlatformTerminalShowsUtf8() {
  if (terminalShowsUtf8 == -1) {
    bool utf8 = std::setlocale(LC_CTYPE, "") != nullptr && IsUtf8Name(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, "C");
    terminalShowsUtf8 = utf8 ? 1 : 0;
  }
  return terminalShowsUtf8 == 1;
}

const char kLineEnd[] = "\n";

void PlatformWriteOutput(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written == -1 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    count -= size_t(written);
  }
}
