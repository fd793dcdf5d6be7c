// Shared helpers for the tests: byte fixtures, temporary folders, and
// running the real binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Bytes written as hex pairs, spaces allowed: Hex("42 4D 00").
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);

void Put16(Bytes* bytes, size_t offset, uint16_t value);
void Put32(Bytes* bytes, size_t offset, uint32_t value);
uint32_t Get32(const Bytes& bytes, size_t offset);

// The 62-byte prefix of an ordinary monochrome bitmap: file header, a
// 40-byte info header (1 plane, 1 bit per pixel, two colours, everything
// else 0) and a black/white palette.
Bytes MonochromePrefix(int32_t width, int32_t height);

// MonochromePrefix followed by the given row bytes.
Bytes Monochrome(int32_t width, int32_t height, const std::string& rowsHex);

// MonochromePrefix followed by height rows whose every byte is fill.
Bytes Uniform(int32_t width, int32_t height, uint8_t fill);

// The lines of text (each ended by a newline), in order.
std::vector<std::string> Lines(const std::string& text);

// The same, sorted.
std::vector<std::string> SortedLines(const std::string& text);

bool StartsWith(const std::string& text, const std::string& prefix);

// The index of the first byte where a and b differ (the shorter one's size
// when it is a prefix of the other), or -1 when they are equal.
long FirstDifference(const Bytes& a, const Bytes& b);

// Ends a test that cannot run here: skipped with the reason, or failed where
// it must run (GRIZZEN_REQUIRE_FAULT_TESTS set, as in CI).
#define SKIP_OR_FAIL(reason)                                     \
  do {                                                           \
    if (std::getenv("GRIZZEN_REQUIRE_FAULT_TESTS") != nullptr) { \
      FAIL() << reason;                                          \
    }                                                            \
    GTEST_SKIP() << reason;                                      \
  } while (0)

// A wrapper that runs a command as an unprivileged user (nobody).
extern const std::vector<std::string> kDropPrivileges;

bool Exists(const std::string& path);

// Whether a program of that name is on the PATH: an executable regular file
// in one of its folders, as the shell would find it.
bool OnPath(const std::string& program);
Bytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const Bytes& bytes);

// The mode of path itself (not of what a link points to), or 0 when it is
// not there.
mode_t ModeOf(const std::string& path);

// Makes the folder path with exactly mode, whatever the umask.
void MakeFolder(const std::string& path, mode_t mode = 0755);

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Makes the folder name with exactly mode, whatever the umask.
  void Folder(const std::string& name, mode_t mode = 0755) { MakeFolder(Path(name), mode); }
  // Writes a small valid bitmap (8 by 1 pixels) as name.
  void Bitmap(const std::string& name) const;
  // The names of every entry below the folder, relative and sorted,
  // folders marked with a trailing '/'.
  std::vector<std::string> Tree() const;
  std::string dir_;
};

struct RunResult {
  int status = -1;   // exit status, or -1 when the process did not exit normally
  std::string out;   // everything written on standard output
  std::string err;   // everything written on standard error
};

struct RunOptions {
  long fileSizeLimit = -1;  // bytes a written file may reach, as a full disk would
  // Descriptors the program may have open at once, as under ulimit -n; it
  // then starts with only the three standard streams open.
  long openFileLimit = -1;
  // A command that runs the binary: its words come first, then the words of
  // GRIZZEN_WRAPPER if set, the binary's path and args
  // (e.g. {"setpriv", "--reuid=65534", ...}). Looked up in PATH.
  std::vector<std::string> wrapper;
  // Standard output on a pseudo-terminal instead of a pipe. The terminal
  // passes bytes through unchanged (no CR added before LF), so out holds
  // exactly what the program wrote.
  bool terminal = false;
  // Whether the run may write a core dump (into its folder) when a signal
  // ends it.
  bool coreDumps = true;
  // Changes to the run's environment, in order: "NAME=VALUE" sets NAME,
  // a bare "NAME" removes it (e.g. {"LC_ALL", "LANG=C"}).
  std::vector<std::string> environment;
};

// A command started in the background, its standard output and error read
// through pipes.
struct Child {
  pid_t pid = -1;  // -1 when it could not be started
  int out = -1;
  int err = -1;
  std::string errSeen;  // standard error read so far
};

struct Ended {
  int status = -1;  // exit status, or -1 when it did not exit normally
  int signal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Starts command (its first word looked up in PATH unless it holds a '/')
// in directory, with standard input from /dev/null, every signal at its
// default and none held (DefaultSignalsInChild), and the limits,
// environment, terminal and core dump setting of options; options.wrapper
// is not used: command is the whole command.
Child Start(const std::string& directory, const std::vector<std::string>& command,
            const RunOptions& options = RunOptions());

// Waits for the child, reading what is left of its outputs.
Ended Finish(Child* child);

// Reads the child's standard error until a line satisfies match (true), or
// it ends or a minute passes (false).
bool AwaitErrorLine(Child* child, const std::function<bool(const std::string&)>& match);

// Waits until an entry of folder starts with prefix; false when the child
// ends first, or after ten seconds.
bool AwaitEntry(const Child& child, const std::string& folder, const std::string& prefix);

// The command that runs binary with args: the words of wrapper, then those
// of GRIZZEN_WRAPPER (GrizzenWrapper()), the binary and args.
std::vector<std::string> BinaryCommand(const std::string& binary,
                                       const std::vector<std::string>& wrapper,
                                       const std::vector<std::string>& args);

// The same for the grizzen binary under test.
std::vector<std::string> Command(const std::vector<std::string>& wrapper,
                                 const std::vector<std::string>& args);

// Runs the grizzen binary with args in directory, without a terminal unless
// options.terminal asks for one.
// GRIZZEN_BINARY in the environment names another binary, and
// GRIZZEN_WRAPPER a command that runs it (a Windows exe under Wine), its
// words separated by spaces; a cross build names its emulator there. A
// Windows binary must end every line of standard output with CR LF; out
// holds it with plain newlines.
RunResult RunGrizzen(const std::string& directory, const std::vector<std::string>& args,
                     const RunOptions& options = RunOptions());

// The same for grizzen-check, the checker built beside the binary under
// test (grizzen-check.exe beside grizzen.exe), and for any other binary.
RunResult RunGrizzenCheck(const std::string& directory, const std::vector<std::string>& args,
                          const RunOptions& options = RunOptions());
RunResult RunBinary(const std::string& binary, const std::string& directory,
                    const std::vector<std::string>& args, const RunOptions& options);

// The path of grizzen-check beside the binary under test.
std::string GrizzenCheckBinary();

// Runs body in this process with files limited to limit bytes, as on a
// nearly full disk: a write past the limit fails (EFBIG) instead of raising
// a signal. The limit is lifted again afterwards.
void WithFileSizeLimit(long limit, const std::function<void()>& body);

// In a child process about to run the program under test: every signal back
// to its default action and none held, whatever the test runner ignores or
// holds, so that the program starts as it would from a shell.
void DefaultSignalsInChild();

// Whether the binary under test is a Windows program (its name ends in
// ".exe"): its paths use the backslash and its file names ignore case.
bool TargetIsWindows();

// path as the binary under test prints it: '/' becomes '\' on Windows.
std::string NativePath(std::string path);

// The path of the binary under test (GRIZZEN_BINARY, or the one built here).
std::string GrizzenBinary();

// The words of the command that runs the binary under test, if any
// (GRIZZEN_WRAPPER, or the emulator of a cross build); empty otherwise.
std::vector<std::string> GrizzenWrapper();

// Whether the binary under test runs, and prints its help, in directory
// under wrapper; if not, error (when given) says what the run wrote on
// standard error, without its last newlines.
bool RunsUnder(const std::string& directory, const std::vector<std::string>& wrapper,
               std::string* error = nullptr);
