// grizzen-check end to end, against grizzen itself: for every file grizzen
// refuses, it writes nothing and the check says "refused" and why; every
// file grizzen converts is "converted" afterwards, and "differs" or
// "missing" once its output is spoiled; the lines follow grizzen's own
// order; and the check itself changes nothing on disk and takes no lock.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

// What a run of grizzen-check printed for one file: its state word, its
// path and its detail ("" when there is none).
struct CheckLine {
  std::string state;
  std::string path;
  std::string detail;
};

// Splits grizzen-check's output into its lines. A path may itself hold a
// newline or a tab, so each line's path is matched against the paths
// expected (the longest that fits), not cut at the next separator. Fails
// the test, and returns what was parsed so far, at anything else.
std::vector<CheckLine> ParseCheck(const std::string& out, const std::vector<std::string>& paths) {
  std::vector<CheckLine> lines;
  size_t at = 0;
  while (at < out.size()) {
    CheckLine line;
    size_t tab = out.find('\t', at);
    if (tab == std::string::npos) {
      ADD_FAILURE() << "no tab after the state at byte " << at << ": " << out;
      return lines;
    }
    line.state = out.substr(at, tab - at);
    at = tab + 1;
    const std::string* matched = nullptr;
    for (const std::string& path : paths) {
      if (out.compare(at, path.size(), path) != 0 || at + path.size() >= out.size()) continue;
      char after = out[at + path.size()];
      if ((after == '\n' || after == '\t') &&
          (matched == nullptr || path.size() > matched->size())) {
        matched = &path;
      }
    }
    if (matched == nullptr) {
      ADD_FAILURE() << "no expected path at byte " << at << ": " << out;
      return lines;
    }
    line.path = *matched;
    at += matched->size();
    if (out[at] == '\t') {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      line.detail = out.substr(at + 1, end - at - 1);
      at = end;
    }
    ++at;  // the newline
    lines.push_back(line);
  }
  return lines;
}

// The path lines of a grizzen run, whose paths are among those given.
std::vector<std::string> PathLines(const std::string& out, const std::vector<std::string>& paths) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    const std::string* matched = nullptr;
    for (const std::string& path : paths) {
      if (out.compare(at, path.size() + 1, path + "\n") == 0 &&
          (matched == nullptr || path.size() > matched->size())) {
        matched = &path;
      }
    }
    if (matched == nullptr) {
      ADD_FAILURE() << "no expected path line at byte " << at << ": " << out;
      return lines;
    }
    lines.push_back(*matched);
    at += matched->size() + 1;
  }
  return lines;
}

// Everything a check could change about the entries below a folder: each
// entry's kind and mode, size, modification and change times, and the
// contents of regular files (or the target of links). Links are not
// followed, and FIFOs and devices never opened.
void SnapshotInto(const std::string& root, const std::string& relative,
                  std::map<std::string, std::string>* entries) {
  DIR* folder = opendir((root + relative).c_str());
  if (folder == nullptr) {
    (*entries)[relative] = "cannot be listed";
    return;
  }
  std::vector<std::string> names;
  while (const struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(folder);
  for (const std::string& name : names) {
    std::string path = relative + "/" + name;
    struct stat status;
    if (lstat((root + path).c_str(), &status) != 0) {
      (*entries)[path] = "vanished";
      continue;
    }
    std::string what =
        std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
        std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec) + " " +
        std::to_string(status.st_nlink);
    if (S_ISREG(status.st_mode)) {
      Bytes bytes = ReadBytes(root + path);
      what += " " + std::string(bytes.begin(), bytes.end());
    } else if (S_ISLNK(status.st_mode)) {
      char target[4096];
      ssize_t length = readlink((root + path).c_str(), target, sizeof target);
      if (length > 0) what += " -> " + std::string(target, size_t(length));
    }
    (*entries)[path] = what;
    if (S_ISDIR(status.st_mode)) SnapshotInto(root, path, entries);
  }
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  SnapshotInto(root, "", &entries);
  return entries;
}

// The names of the entries that differ between two snapshots, for a
// failure message.
std::string Changes(const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
  std::string changes;
  for (const auto& entry : before) {
    auto now = after.find(entry.first);
    if (now == after.end()) {
      changes += entry.first + " is gone; ";
    } else if (now->second != entry.second) {
      changes += entry.first + " changed; ";
    }
  }
  for (const auto& entry : after) {
    if (before.count(entry.first) == 0) changes += entry.first + " is new; ";
  }
  return changes;
}

bool MakeSocketFile(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd == -1) return false;
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    close(fd);
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool made = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

// The bitmap every case starts from: 8 pixels wide, 2 rows.
Bytes Good() { return Monochrome(8, 2, "A5 00 00 00 0F 00 00 00"); }

// Good() with the 32-bit field at offset replaced by value.
Bytes WithField(size_t offset, uint32_t value) {
  Bytes bytes = Good();
  Put32(&bytes, offset, value);
  return bytes;
}

// Good() with the 16-bit field at offset replaced by value.
Bytes WithField16(size_t offset, uint16_t value) {
  Bytes bytes = Good();
  Put16(&bytes, offset, value);
  return bytes;
}

// A folder of 200 characters holding a file whose path is 260 characters
// long: one more than a path may have.
const std::string kLongFolder(200, 'd');
const std::string kLongPath = kLongFolder + "/" + std::string(55, 'l') + ".bmp";

enum Where { kEverywhere, kPosixOnly, kWindowsOnly };

// A file grizzen refuses: how its folder is made, the arguments that name
// it, and the words the check's reason must hold.
struct Refusal {
  const char* what;
  Where where;
  // Fills the case's own folder (its path, '/' at the end).
  void (*make)(const std::string& folder);
  std::vector<std::string> args;
  const char* phrase;
  // The folder's one "*.bmp" file, which a scan tries too; nullptr if none.
  const char* scanned;
  bool closed;  // the file is closed to the user: needs a user that permissions bind
};

const Refusal kRefusals[] = {
    // The headers.
    {"not BM",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField16(0, 0x4B50)); },
     {"x.bmp"},
     "not a BMP file: it starts with the bytes 50 4B",
     "x.bmp",
     false},
    {"shorter than the headers",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", Hex("42 4D 00")); },
     {"x.bmp"},
     "too short",
     "x.bmp",
     false},
    {"biSize 12",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField(14, 12)); },
     {"x.bmp"},
     "biSize is 12",
     "x.bmp",
     false},
    {"biClrUsed 0",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField(46, 0)); },
     {"x.bmp"},
     "biClrUsed is 0",
     "x.bmp",
     false},
    {"biClrUsed 1",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField(46, 1)); },
     {"-2", "x.bmp"},
     "biClrUsed is 1",
     "x.bmp",
     false},
    {"biClrUsed 3",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField(46, 3)); },
     {"x.bmp"},
     "biClrUsed is 3",
     "x.bmp",
     false},
    {"biBitCount 0",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField16(28, 0)); },
     {"x.bmp"},
     "biBitCount is 0",
     "x.bmp",
     false},
    {"negative width",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField(18, uint32_t(-8))); },
     {"x.bmp"},
     "biWidth is -8",
     "x.bmp",
     false},
    {"most negative height",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField(22, 0x80000000u)); },
     {"x.bmp"},
     "biHeight is -2147483648",
     "x.bmp",
     false},
    // 2^30 pixels: the input row fits 32 bits, the output row of 2^31 bits does not.
    {"a row too long",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.bmp", WithField(18, 0x40000000u)); },
     {"x.bmp"},
     "bits in a row",
     "x.bmp",
     false},
    // 2^20 pixels by 2^14 rows: 2^32 bytes of output rows.
    {"an output too large",
     kEverywhere,
     [](const std::string& f) {
       Bytes bytes = WithField(18, 0x100000u);
       Put32(&bytes, 22, 0x4000u);
       WriteBytes(f + "x.bmp", bytes);
     },
     {"x.bmp"},
     "bytes in the output",
     "x.bmp",
     false},
    // The names.
    {"a name of two characters",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "ab", Good()); },
     {"ab"},
     "no output name can be formed",
     nullptr,
     false},
    {"a name ending in a two-byte character",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "abc\u00E9", Good()); },
     {"abc\u00E9"},
     "no output name can be formed",
     nullptr,
     false},
    {"a drive and a name of two characters",
     kWindowsOnly,
     [](const std::string& f) { WriteBytes(f + "ab", Good()); },
     {"Z:ab"},
     "no output name can be formed",
     nullptr,
     false},
    {"a path longer than 259 characters",
     kEverywhere,
     [](const std::string& f) {
       ASSERT_EQ(mkdir((f + kLongFolder).c_str(), 0755), 0);
       WriteBytes(f + kLongPath, Good());
     },
     {kLongPath},
     "longer than 259 characters",
     nullptr,
     false},
    {"a folder that is not there",
     kEverywhere,
     [](const std::string&) {},
     {"gone/x.bmp"},
     "its folder cannot be opened",
     nullptr,
     false},
    {"a file that is not there",
     kEverywhere,
     [](const std::string&) {},
     {"x.bmp"},
     "cannot be opened",
     nullptr,
     false},
    {"a Linux name Windows would take for a stream",
     kWindowsOnly,
     [](const std::string& f) { WriteBytes(f + "a:b.bmp", Good()); },
     {},
     "Windows would not take",
     "a:b.bmp",
     false},
    // What the input is.
    {"a folder",
     kEverywhere,
     [](const std::string& f) { ASSERT_EQ(mkdir((f + "x.bmp").c_str(), 0755), 0); },
     {"x.bmp"},
     "a folder, not a file",
     nullptr,
     false},
    {"a FIFO",
     kPosixOnly,
     [](const std::string& f) { ASSERT_EQ(mkfifo((f + "x.bmp").c_str(), 0644), 0); },
     {"x.bmp"},
     "a FIFO",
     "x.bmp",
     false},
    {"a device", kPosixOnly, [](const std::string&) {}, {"/dev/null"}, "a device", nullptr, false},
    {"a device by its Windows name",
     kWindowsOnly,
     [](const std::string&) {},
     {"nul.bmp"},
     "a device name",
     nullptr,
     false},
    {"a file the user may not read",
     kPosixOnly,
     [](const std::string& f) {
       WriteBytes(f + "x.bmp", Good());
       ASSERT_EQ(chmod((f + "x.bmp").c_str(), 0), 0);
     },
     {"x.bmp"},
     "Permission denied",
     "x.bmp",
     true},
    // What is at the output name.
    {"a folder at the output name",
     kEverywhere,
     [](const std::string& f) {
       WriteBytes(f + "x.bmp", Good());
       ASSERT_EQ(mkdir((f + "x.gzn").c_str(), 0755), 0);
       WriteBytes(f + "x.gzn/kept", Hex("01 02 03"));
     },
     {"x.bmp"},
     "the output name x.gzn is a folder",
     "x.bmp",
     false},
    {"a FIFO at the output name",
     kPosixOnly,
     [](const std::string& f) {
       WriteBytes(f + "x.bmp", Good());
       ASSERT_EQ(mkfifo((f + "x.gzn").c_str(), 0644), 0);
     },
     {"x.bmp"},
     "a device, a FIFO or a socket",
     "x.bmp",
     false},
    {"a socket at the output name",
     kPosixOnly,
     [](const std::string& f) {
       WriteBytes(f + "x.bmp", Good());
       ASSERT_TRUE(MakeSocketFile(f + "x.gzn"));
     },
     {"x.bmp"},
     "a device, a FIFO or a socket",
     "x.bmp",
     false},
    {"an input named x.gzn",
     kEverywhere,
     [](const std::string& f) { WriteBytes(f + "x.gzn", Good()); },
     {"x.gzn"},
     "is the input itself",
     nullptr,
     false},
    {"an input named in other letter case",
     kWindowsOnly,
     [](const std::string& f) { WriteBytes(f + "x.gzn", Good()); },
     {"X.GZN"},
     "is the input itself",
     nullptr,
     false},
    {"a hard link to the input at the output name",
     kPosixOnly,
     [](const std::string& f) {
       WriteBytes(f + "x.bmp", Good());
       ASSERT_EQ(link((f + "x.bmp").c_str(), (f + "x.gzn").c_str()), 0);
     },
     {"x.bmp"},
     "is the input itself",
     "x.bmp",
     false},
    {"a symbolic link to the input at the output name",
     kPosixOnly,
     [](const std::string& f) {
       WriteBytes(f + "x.bmp", Good());
       ASSERT_EQ(symlink("x.bmp", (f + "x.gzn").c_str()), 0);
     },
     {"x.bmp"},
     "is the input itself",
     "x.bmp",
     false},
    {"a read-only file at the output name",
     kWindowsOnly,
     [](const std::string& f) {
       WriteBytes(f + "x.bmp", Good());
       WriteBytes(f + "x.gzn", Hex("01 02 03"));
       ASSERT_EQ(chmod((f + "x.gzn").c_str(), 0444), 0);  // read-only, under Wine
     },
     {"x.bmp"},
     "marked read-only",
     "x.bmp",
     false},
};

class CheckTest : public TempDirTest {
 protected:
  void Folder(const std::string& name, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(Path(name).c_str(), mode), 0) << name;
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0) << name;  // past the umask
  }

  // Whether both programs run, and print their help, under wrapper.
  bool RunUnder(const std::vector<std::string>& wrapper) {
    RunOptions options;
    options.wrapper = wrapper;
    return RunGrizzen(dir_, {"-h"}, options).status == 0 &&
           RunGrizzenCheck(dir_, {"-h"}, options).out.rfind("grizzen-check version", 0) == 0;
  }

  // Runs grizzen and then grizzen-check with args in folder (under
  // wrapper), and expects of them what a refused file gives: no change on
  // disk, grizzen's path line for path, and the check's refused line for
  // it, with a reason holding phrase, and status 2.
  void ExpectRefused(const std::string& folder, const std::vector<std::string>& args,
                     const std::string& path, const std::string& phrase,
                     const std::vector<std::string>& wrapper) {
    RunOptions options;
    options.wrapper = wrapper;
    auto before = Snapshot(folder);
    RunResult run = RunGrizzen(folder, args, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, path + "\n");
    auto afterRun = Snapshot(folder);
    EXPECT_EQ(afterRun, before) << "grizzen wrote: " << Changes(before, afterRun);

    std::vector<CheckLine> lines = Check(folder, args, {path}, 2, options);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].state, "refused") << lines[0].detail;
    EXPECT_NE(lines[0].detail.find(phrase), std::string::npos)
        << "the reason does not say \"" << phrase << "\": " << lines[0].detail;
  }

  // Runs grizzen-check with args in folder and returns its lines, for the
  // paths expected; expects its status, no error output, and no change on
  // disk: names, kinds, modes, sizes, times and contents.
  std::vector<CheckLine> Check(const std::string& folder, const std::vector<std::string>& args,
                               const std::vector<std::string>& paths, int status,
                               const RunOptions& options = RunOptions()) {
    auto before = Snapshot(folder);
    RunResult check = RunGrizzenCheck(folder, args, options);
    EXPECT_EQ(check.status, status) << check.out;
    EXPECT_EQ(check.err, "");
    auto after = Snapshot(folder);
    EXPECT_EQ(after, before) << "grizzen-check changed: " << Changes(before, after);
    return ParseCheck(check.out, paths);
  }

  // Makes the case's folder and runs it, named and, where the folder's one
  // "*.bmp" file allows, scanned.
  void RunRefusal(int number, const Refusal& c, const std::vector<std::string>& wrapper) {
    SCOPED_TRACE(c.what);
    std::string name = "case" + std::to_string(number);
    Folder(name);
    std::string folder = Path(name);
    c.make(folder + "/");
    if (::testing::Test::HasFatalFailure()) return;
    if (!c.args.empty()) ExpectRefused(folder, c.args, c.args.back(), c.phrase, wrapper);
    if (c.scanned != nullptr) {
      SCOPED_TRACE("scanned");
      ExpectRefused(folder, {}, NativePath(std::string("./") + c.scanned), c.phrase, wrapper);
    }
  }
};

bool RunsHere(const Refusal& c) {
  return c.where == kEverywhere || (c.where == kWindowsOnly) == TargetIsWindows();
}

TEST_F(CheckTest, EveryFileGrizzenRefusesIsRefusedWithItsReason) {
  // Each case in a folder of its own: grizzen leaves it as it was, and the
  // check says refused, naming what the case is about, with status 2.
  int number = 0;
  for (const Refusal& c : kRefusals) {
    if (RunsHere(c) && !c.closed) RunRefusal(number, c, {});
    ++number;
  }
}

TEST_F(CheckTest, AFileClosedToTheUserIsRefusedWithTheSystemsReason) {
  if (TargetIsWindows())
    GTEST_SKIP() << "under Wine, files are open to whatever its Linux user may read";
  // Root reads every file: the programs then run as another user.
  std::vector<std::string> wrapper;
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    if (!RunUnder(kDropPrivileges)) {
      SKIP_OR_FAIL(
          "the test runs as root, and the built binaries cannot be run as uid 65534 here "
          "(setpriv, of the Debian package util-linux, missing, or its folder is closed to other "
          "users)");
    }
    wrapper = kDropPrivileges;
  }
  int number = 0;
  for (const Refusal& c : kRefusals) {
    if (RunsHere(c) && c.closed) RunRefusal(number, c, wrapper);
    ++number;
  }
}

TEST_F(CheckTest, AConvertedFileIsConvertedUntilItsOutputIsSpoiled) {
  // a.bmp and sub/b.bmp, named and scanned, at both levels. After grizzen
  // both are converted; then a.gzn is spoiled one way at a time, made anew
  // by grizzen before each, while b.gzn stays converted.
  Folder("sub");
  WriteBytes(Path("a.bmp"), Good());
  WriteBytes(Path("sub/b.bmp"), Good());
  for (bool named : {true, false}) {
    for (int level : {1, 2}) {
      SCOPED_TRACE(std::string(named ? "named" : "scanned") + " at level " + std::to_string(level));
      std::vector<std::string> paths = {"a.bmp", "sub/b.bmp"};
      std::vector<std::string> args = paths;
      if (!named) {
        paths = {NativePath("./a.bmp"), NativePath("./sub/b.bmp")};
        args.clear();
      }
      if (level == 2) args.insert(args.begin(), "-2");
      std::string otherLevel = level == 2 ? "/1" : "/2";
      struct Spoiling {
        const char* what;
        std::function<void()> spoil;
        const char* state;
        std::string phrase;  // in the detail; "" for none
      } spoilings[] = {
          {"made at the other level",
           [&] {
             ASSERT_EQ(RunGrizzen(dir_, {otherLevel, "a.bmp"}).status, 0);
           },
           "differs", "made at level " + std::to_string(3 - level)},
          {"cut short", [&] { ASSERT_EQ(truncate(Path("a.gzn").c_str(), 75), 0); }, "differs",
           "shorter than it should be: 75 of 78 bytes"},
          {"one byte changed in a row",
           [&] {
             Bytes bytes = ReadBytes(Path("a.gzn"));
             bytes.at(75) ^= 0x40;  // the second row's second byte
             WriteBytes(Path("a.gzn"), bytes);
           },
           "differs", "from byte 75 on (row 2 as stored): made from a different input"},
          {"one byte changed in the headers",
           [&] {
             Bytes bytes = ReadBytes(Path("a.gzn"));
             bytes.at(18) ^= 0x01;  // biWidth
             WriteBytes(Path("a.gzn"), bytes);
           },
           "differs", "made from a different input"},
          {"longer",
           [&] {
             Bytes bytes = ReadBytes(Path("a.gzn"));
             bytes.push_back(0);
             WriteBytes(Path("a.gzn"), bytes);
           },
           "differs", "longer than the 78 bytes it should hold"},
          {"deleted", [&] { ASSERT_EQ(unlink(Path("a.gzn").c_str()), 0); }, "missing", ""},
      };

      RunResult run = RunGrizzen(dir_, args);
      ASSERT_EQ(run.status, 0);
      std::vector<std::string> order = PathLines(run.out, paths);
      ASSERT_EQ(order.size(), 2u) << run.out;
      std::vector<CheckLine> lines = Check(dir_, args, paths, 0);
      ASSERT_EQ(lines.size(), 2u);
      for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].path, order[i]);  // grizzen's order
        EXPECT_EQ(lines[i].state, "converted") << lines[i].detail;
        EXPECT_EQ(lines[i].detail, "");
      }
      for (const Spoiling& s : spoilings) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(RunGrizzen(dir_, args).status, 0);
        s.spoil();
        lines = Check(dir_, args, paths, 1);
        ASSERT_EQ(lines.size(), 2u);
        for (size_t i = 0; i < 2; ++i) EXPECT_EQ(lines[i].path, order[i]);
        for (const CheckLine& line : lines) {
          if (line.path != paths[0]) {
            EXPECT_EQ(line.state, "converted") << line.detail;
            continue;
          }
          EXPECT_EQ(line.state, s.state) << line.detail;
          if (s.phrase.empty()) {
            EXPECT_EQ(line.detail, "");
          } else {
            EXPECT_NE(line.detail.find(s.phrase), std::string::npos) << line.detail;
          }
        }
      }
      for (const char* output : {"a.gzn", "sub/b.gzn"}) unlink(Path(output).c_str());
    }
  }
}

TEST_F(CheckTest, OnWindowsAReadOnlyOutputGrizzenMadeIsConverted) {
  if (!TargetIsWindows()) GTEST_SKIP() << "Windows has a read-only attribute, not mode bits";
  // The output of a read-only input is read-only (under Wine, a file whose
  // mode has no write bit). It holds what grizzen makes of the input, so it
  // is converted; at the other level grizzen refuses to replace it.
  WriteBytes(Path("locked.bmp"), Good());
  ASSERT_EQ(chmod(Path("locked.bmp").c_str(), 0444), 0);
  ASSERT_EQ(RunGrizzen(dir_, {"locked.bmp"}).status, 0);
  struct stat status;
  ASSERT_EQ(stat(Path("locked.gzn").c_str(), &status), 0);
  ASSERT_EQ(status.st_mode & 0222, 0u) << "the output is not read-only";
  std::vector<CheckLine> lines = Check(dir_, {"locked.bmp"}, {"locked.bmp"}, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].state, "converted") << lines[0].detail;

  auto before = Snapshot(dir_);
  ASSERT_EQ(RunGrizzen(dir_, {"-2", "locked.bmp"}).status, 0);
  EXPECT_EQ(Snapshot(dir_), before);
  lines = Check(dir_, {"-2", "locked.bmp"}, {"locked.bmp"}, 2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].state, "refused");
  EXPECT_NE(lines[0].detail.find("marked read-only"), std::string::npos) << lines[0].detail;
}

TEST_F(CheckTest, LinesFollowGrizzensOrderAndLevels) {
  // The same walk as grizzen's scan: folders where the listing meets them,
  // one "*.bmp" folder descended into, other names passed over.
  for (const char* folder : {"p", "p/q", "x.bmp", "r"}) Folder(folder);
  std::vector<std::string> files = {"a.bmp",       "p/b.bmp", "p/q/c.bmp", "p/d.bmp",
                                    "x.bmp/e.bmp", "r/f.bmp", "z.bmp"};
  std::vector<std::string> paths;
  for (const std::string& file : files) {
    WriteBytes(Path(file), Good());
    paths.push_back(NativePath("./" + file));
  }
  WriteBytes(Path("p/notes.txt"), Hex("42 4D"));
  WriteBytes(Path("r/upper.BMP"), Good());
  RunResult run = RunGrizzen(dir_, {"-2"});
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> order = PathLines(run.out, paths);
  ASSERT_EQ(order.size(), files.size()) << run.out;
  std::vector<CheckLine> lines = Check(dir_, {"-2"}, paths, 0);
  ASSERT_EQ(lines.size(), order.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].path, order[i]) << i;
    EXPECT_EQ(lines[i].state, "converted") << lines[i].path;
  }

  // Named files in the order given, each at the level last set before it,
  // the same file more than once; all outputs are at level 2.
  std::vector<std::string> args = {"-2", "z.bmp", "-1", "p/b.bmp", "/2",         "z.bmp",
                                   "-1", "a.bmp", "-2", "p/b.bmp", "missing.bmp"};
  lines = Check(dir_, args, {"z.bmp", "p/b.bmp", "a.bmp", "missing.bmp"}, 2);
  ASSERT_EQ(lines.size(), 6u);
  const char* expected[][2] = {{"z.bmp", "converted"},   {"p/b.bmp", "differs"},
                               {"z.bmp", "converted"},   {"a.bmp", "differs"},
                               {"p/b.bmp", "converted"}, {"missing.bmp", "refused"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].path, expected[i][0]) << i;
    EXPECT_EQ(lines[i].state, expected[i][1]) << lines[i].path << ": " << lines[i].detail;
  }
  EXPECT_NE(lines[1].detail.find("made at level 2"), std::string::npos) << lines[1].detail;
}

TEST_F(CheckTest, AFolderThatCannotBeListedIsUnlisted) {
  if (TargetIsWindows()) GTEST_SKIP() << "under Wine, folders are open to its Linux user";
  // Below the top, a folder of mode 000 is passed over by grizzen, and
  // reported unlisted, with status 2. The top itself cannot be listed: 255,
  // as grizzen gives. Root lists every folder: the programs then run as
  // another user.
  RunOptions options;
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    if (!RunUnder(kDropPrivileges)) {
      SKIP_OR_FAIL(
          "the test runs as root, and the built binaries cannot be run as uid 65534 here "
          "(setpriv, of the Debian package util-linux, missing, or its folder is closed to other "
          "users)");
    }
    options.wrapper = kDropPrivileges;
  }
  Folder("tree", 0777);
  Folder("tree/closed", 0777);
  WriteBytes(Path("tree/a.bmp"), Good());
  WriteBytes(Path("tree/closed/b.bmp"), Good());
  ASSERT_EQ(chmod(Path("tree/a.bmp").c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("tree/closed").c_str(), 0), 0);
  RunResult run = RunGrizzen(Path("tree"), {}, options);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "./a.bmp\n");
  std::vector<CheckLine> lines = Check(Path("tree"), {}, {"./a.bmp", "./closed"}, 2, options);
  ASSERT_EQ(lines.size(), 2u);
  for (const CheckLine& line : lines) {
    if (line.path == "./closed") {
      EXPECT_EQ(line.state, "unlisted");
      EXPECT_NE(line.detail.find("Permission denied"), std::string::npos) << line.detail;
    } else {
      EXPECT_EQ(line.state, "converted") << line.detail;
    }
  }
  // Named, the file inside is refused for the same reason.
  lines = Check(Path("tree"), {"closed/b.bmp"}, {"closed/b.bmp"}, 2, options);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].state, "refused");

  // Mode 333: the folder may be entered, not listed.
  ASSERT_EQ(chmod(Path("tree").c_str(), 0333), 0);
  run = RunGrizzen(Path("tree"), {}, options);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "");
  lines = Check(Path("tree"), {"-2"}, {"."}, 255, options);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].state, "unlisted");
  EXPECT_NE(lines[0].detail.find("Permission denied"), std::string::npos) << lines[0].detail;
}

TEST_F(CheckTest, HelpSaysWhatTheStatesMean) {
  WriteBytes(Path("a.bmp"), Good());
  for (const char* help : {"-h", "-H", "/H", "/?"}) {
    RunResult run = RunGrizzenCheck(dir_, {help, "a.bmp"});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.err, "") << help;
    EXPECT_EQ(run.out.rfind("grizzen-check version ", 0), 0u) << run.out;
    for (const char* state : {"converted", "refused", "missing", "differs", "unlisted"}) {
      EXPECT_NE(run.out.find(std::string("  ") + state + "  "), std::string::npos)
          << help << " does not explain " << state;
    }
    EXPECT_EQ(run.out.find("a.bmp"), std::string::npos) << "a file after help was checked";
  }
  // Files before help are checked first; help still ends the run with 0.
  RunResult run = RunGrizzenCheck(dir_, {"a.bmp", "-h"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("missing\ta.bmp\ngrizzen-check version ", 0), 0u) << run.out;
  EXPECT_EQ(Tree(), std::vector<std::string>{"a.bmp"});
}

TEST_F(CheckTest, TakesNoLock) {
  if (TargetIsWindows()) GTEST_SKIP() << "flock() is a Linux lock";
  // The test holds both files locked, as a running grizzen holds its
  // input; the check reads them all the same and leaves the locks held.
  WriteBytes(Path("a.bmp"), Good());
  ASSERT_EQ(RunGrizzen(dir_, {"a.bmp"}).status, 0);
  int held[2];
  const char* names[2] = {"a.bmp", "a.gzn"};
  for (int i = 0; i < 2; ++i) {
    held[i] = open(Path(names[i]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(held[i], -1);
    ASSERT_EQ(flock(held[i], LOCK_EX | LOCK_NB), 0);
  }
  RunOptions options;
  options.wrapper = {"timeout", "20"};  // a check that waits for the lock ends with 124
  std::vector<CheckLine> lines = Check(dir_, {"a.bmp"}, {"a.bmp"}, 0, options);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].state, "converted") << lines[0].detail;
  for (int i = 0; i < 2; ++i) {
    int other = open(Path(names[i]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(other, -1);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), -1) << names[i] << " is no longer locked";
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    close(held[i]);
  }
}

TEST_F(CheckTest, OnATerminalPathsShowControlCharactersAsQuestionMarks) {
  // On Windows no file name holds an escape: the check refuses the name
  // there, and shows it the same way.
  std::string name = "e\x1b[2Jf.bmp";
  std::string shown = "e?[2Jf.bmp";
  bool windows = TargetIsWindows();
  if (!windows) {
    WriteBytes(Path(name), Good());
    ASSERT_EQ(RunGrizzen(dir_, {name}).status, 0);
  }
  RunOptions onTerminal;
  onTerminal.terminal = true;
  RunResult run = RunGrizzenCheck(dir_, {name}, onTerminal);
  EXPECT_EQ(run.status, windows ? 2 : 0);
  if (windows) {
    // Wine's console draws each character between codes that hide and
    // show the cursor, and moves the cursor with codes of its own in place
    // of tabs and spaces: only the path is looked for.
    std::string out = run.out;
    for (const std::string code : {"\x1b[?25l", "\x1b[?25h"}) {
      for (size_t at; (at = out.find(code)) != std::string::npos;) out.erase(at, code.size());
    }
    EXPECT_NE(out.find(shown), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << out;
  } else {
    EXPECT_EQ(run.out, "converted\t" + shown + "\n");
  }

  RunResult redirected = RunGrizzenCheck(dir_, {name});
  std::string state = windows ? "refused\t" : "converted\t";
  EXPECT_EQ(redirected.out.rfind(state + name + (windows ? "\t" : "\n"), 0), 0u) << redirected.out;
}

TEST_F(CheckTest, ANameInAReasonIsNeverSentToATerminalAsItIs) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows file names cannot hold control characters";
  // The reason names the output name, which is the input's: its control
  // characters must not reach the terminal through the reason either.
  std::string name = "g\x1b]2;PWNED\x07.bmp";
  WriteBytes(Path(name), Good());
  Folder("g\x1b]2;PWNED\x07.gzn");
  RunOptions onTerminal;
  onTerminal.terminal = true;
  RunResult run = RunGrizzenCheck(dir_, {name}, onTerminal);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out.rfind("refused\tg?]2;PWNED?.bmp\t", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("g?]2;PWNED?.gzn is a folder"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find_first_of("\x1b\x07"), std::string::npos) << run.out;
  // Redirected, the path keeps its bytes, for the scripts that read it.
  RunResult redirected = RunGrizzenCheck(dir_, {name});
  EXPECT_EQ(redirected.out.rfind("refused\t" + name + "\t", 0), 0u) << redirected.out;
}

}  // namespace
