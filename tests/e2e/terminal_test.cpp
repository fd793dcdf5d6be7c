// Path lines on a terminal and redirected. A file name may hold any byte but
// '/' and NUL, so whoever can create a file in a tree can put terminal
// commands in its name: on a terminal they must show as '?', while output
// to a file or a pipe keeps the names' exact bytes. Which bytes are commands
// depends on the terminal's character set, which is the locale's: a run's
// locale is set for each test that depends on it.
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

struct HostileName {
  std::string name;        // as created, below the scanned folder
  std::string onUtf8;      // its path line on a UTF-8 terminal
  std::string onEightBit;  // its path line on a terminal with an 8-bit character set
};

const HostileName kNames[] = {
    {"x\x1b]2;PWNED\x07\x1b[2J\x1b[31mRED.bmp", "./x?]2;PWNED??[2J?[31mRED.bmp",
     "./x?]2;PWNED??[2J?[31mRED.bmp"},
    {"cr\rHIDDEN.bmp", "./cr?HIDDEN.bmp", "./cr?HIDDEN.bmp"},
    {"two\nlines.bmp", "./two?lines.bmp", "./two?lines.bmp"},
    {"tab\tdel\x7f.bmp", "./tab?del?.bmp", "./tab?del?.bmp"},
    {"c1\xc2\x9b" "2J.bmp", "./c1?2J.bmp", "./c1\xc2?2J.bmp"},
    {"lone\x9b" "2J.bmp", "./lone?2J.bmp", "./lone?2J.bmp"},
    {"stra\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.bmp", "./stra\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.bmp",
     "./stra\xc3?e_\xe6?\xa5\xe6?\xac.bmp"},
    // UTF-8 letters whose second bytes an 8-bit terminal takes for OSC and
    // ST (a window title from "0;PWNED"), and for CSI (clear the screen,
    // cursor home).
    {"a-\xc3\x9d" "0;PWNED\xe2\x80\xa6\xc3\x9c.bmp", "./a-\xc3\x9d" "0;PWNED\xe2\x80\xa6\xc3\x9c.bmp",
     "./a-\xc3?0;PWNED\xe2?\xa6\xc3?.bmp"},
    {"\xc3\x9b" "2J\xc3\x9bH.bmp", "./\xc3\x9b" "2J\xc3\x9bH.bmp", "./\xc3?2J\xc3?H.bmp"},
    {"caf\xe9.bmp", "./caf\xe9.bmp", "./caf\xe9.bmp"},
    {"dir\x1b[8m/in.bmp", "./dir?[8m/in.bmp", "./dir?[8m/in.bmp"},
};

// Whether this system has the data for the locale name: a run under an
// emulator may have none.
bool LocaleCanBeSet(const char* name) {
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  bool can = std::setlocale(LC_CTYPE, name) != nullptr;
  std::setlocale(LC_CTYPE, saved.c_str());
  return can;
}

// Whether text is exactly the given lines, each ending in a newline, in
// some order. A line may itself hold a newline, so text cannot simply be
// split: each line is taken off the front where it matches.
bool IsLinesInSomeOrder(std::string text, std::vector<std::string> lines) {
  while (!lines.empty()) {
    auto match = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return text.compare(0, line.size() + 1, line + "\n") == 0;
    });
    if (match == lines.end()) return false;
    text.erase(0, match->size() + 1);
    lines.erase(match);
  }
  return text.empty();
}

// Wine's console draws each character between codes that hide and show
// the cursor; what the program wrote is what remains without them.
std::string WithoutCursorCodes(std::string text) {
  for (const std::string code : {"\x1b[?25l", "\x1b[?25h"}) {
    for (size_t at; (at = text.find(code)) != std::string::npos;) text.erase(at, code.size());
  }
  return text;
}

using TerminalTest = TempDirTest;

TEST_F(TerminalTest, ANamedPathShowsControlCharactersAsQuestionMarks) {
  // Runs on every system: the name needs no file, only an argument. No CR
  // or LF here: in a Windows program's redirected text they are not bytes
  // of their own (the scan below has them).
  std::string path = "a\x1b]2;PWNED\x07\x1b[2Jb\tc\x7f.bmp";
  RunOptions onTerminal;
  onTerminal.terminal = true;
  RunResult run = RunGrizzen(dir_, {path}, onTerminal);
  EXPECT_EQ(run.status, 0);
  std::string out = TargetIsWindows() ? WithoutCursorCodes(run.out) : run.out;
  EXPECT_EQ(out, "a?]2;PWNED??[2Jb?c?.bmp\n");

  RunResult redirected = RunGrizzen(dir_, {path});
  EXPECT_EQ(redirected.status, 0);
  EXPECT_EQ(redirected.out, path + "\n");
  EXPECT_TRUE(Tree().empty());
}

class TerminalScanTest : public TempDirTest {
 protected:
  // Creates a bitmap under every hostile name.
  void CreateNames() {
    ASSERT_EQ(mkdir(Path("dir\x1b[8m").c_str(), 0755), 0);
    for (const HostileName& n : kNames) WriteBytes(Path(n.name), Monochrome(8, 1, "A5 00 00 00"));
  }

  // Scans the folder on a terminal with the given changes to the
  // environment, and checks that every name is shown as expected (in the
  // column utf8 chooses) and every file converted; the outputs are removed
  // again.
  void CheckScanOnTerminal(const std::vector<std::string>& environment, bool utf8) {
    std::vector<std::string> shown;
    for (const HostileName& n : kNames) shown.push_back(utf8 ? n.onUtf8 : n.onEightBit);
    std::sort(shown.begin(), shown.end());
    RunOptions onTerminal;
    onTerminal.terminal = true;
    onTerminal.environment = environment;
    RunResult run = RunGrizzen(dir_, {}, onTerminal);
    std::string what = ::testing::PrintToString(environment);
    EXPECT_EQ(run.status, 0) << what;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(SortedLines(run.out), shown) << what;
    for (const HostileName& n : kNames) {
      std::string output = n.name.substr(0, n.name.size() - 3) + "gzn";
      EXPECT_EQ(ToHex(ReadBytes(Path(output))).substr(70 * 3), "DD 77 55 55") << output;
      std::remove(Path(output).c_str());
    }
  }

  // Scans the folder with standard output redirected, and checks that the
  // path lines are the exact names and every file is converted.
  void CheckScanRedirected(const std::vector<std::string>& environment) {
    std::vector<std::string> exact;
    for (const HostileName& n : kNames) exact.push_back("./" + n.name);
    RunOptions redirectedOptions;
    redirectedOptions.environment = environment;
    RunResult redirected = RunGrizzen(dir_, {}, redirectedOptions);
    EXPECT_EQ(redirected.status, 0);
    EXPECT_TRUE(IsLinesInSomeOrder(redirected.out, exact)) << redirected.out;
    for (const HostileName& n : kNames) {
      std::string output = n.name.substr(0, n.name.size() - 3) + "gzn";
      EXPECT_TRUE(Exists(Path(output))) << output;
    }
  }
};

// The character set is LC_CTYPE's, whichever variable sets it.
TEST_F(TerminalScanTest, AScanShowsControlCharactersAsQuestionMarksAndConvertsEveryFile) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows file names cannot hold control characters";
  if (!LocaleCanBeSet("C.UTF-8")) GTEST_SKIP() << "the locale C.UTF-8 cannot be set here";
  CreateNames();
  CheckScanOnTerminal({"LC_ALL=C.UTF-8"}, true);
  CheckScanOnTerminal({"LC_ALL", "LC_CTYPE=C.UTF-8", "LANG=C"}, true);
  CheckScanRedirected({"LC_ALL=C.UTF-8"});
}

// On a terminal whose character set is not UTF-8, every byte 0x80 to 0x9F
// is a control: none reaches it, wherever it stands. A locale that cannot be
// set counts as such a terminal.
TEST_F(TerminalScanTest, AnEightBitTerminalShowsEveryByte80To9FAsAQuestionMark) {
  if (TargetIsWindows()) {
    GTEST_SKIP() << "Windows file names cannot hold control characters, and a console's "
                    "character set is its code page, not the locale";
  }
  CreateNames();
  CheckScanOnTerminal({"LC_ALL=C"}, false);
  CheckScanOnTerminal({"LC_ALL", "LC_CTYPE", "LANG=C"}, false);
  CheckScanOnTerminal({"LC_ALL", "LC_CTYPE=C", "LANG=C.UTF-8"}, false);
  CheckScanOnTerminal({"LC_ALL=xx_NOWHERE.UTF-8"}, false);
  CheckScanRedirected({"LC_ALL=C"});
}

TEST_F(TerminalTest, ALongNamedPathIsShownWholeWithItsCharactersIntact) {
  if (TargetIsWindows()) GTEST_SKIP() << "Wine's console wraps long lines with codes of its own";
  if (!LocaleCanBeSet("C.UTF-8")) GTEST_SKIP() << "the locale C.UTF-8 cannot be set here";
  // Longer than any buffer a line may be shown through, and made of
  // three-byte characters so that no power of two falls between them.
  std::string character = "\xe6\x97\xa5";
  std::string path;
  std::string shown;
  for (int i = 0; i < 3000; ++i) {
    path += character;
    shown += character;
    if (i % 1000 == 999) {
      path += "\x1b[31m";
      shown += "?[31m";
    }
  }
  path += ".bmp";
  shown += ".bmp";

  RunOptions onTerminal;
  onTerminal.terminal = true;
  onTerminal.environment = {"LC_ALL=C.UTF-8"};
  RunResult run = RunGrizzen(dir_, {path}, onTerminal);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == shown + "\n") << "shown differently: " << run.out.size() << " bytes";
  EXPECT_TRUE(Tree().empty());

  RunResult redirected = RunGrizzen(dir_, {path});
  EXPECT_TRUE(redirected.out == path + "\n");
}

}  // namespace

namespace {

// One write in a log of "strace -y -xx -e trace=write": what the descriptor
// written to is (such as "pipe:[1234]") and the bytes written.
struct TracedWrite {
  std::string target;
  std::string bytes;
};

// The bytes spelled \xHH\xHH... in line from *at on; *at is left after them.
std::string Unescape(const std::string& line, size_t* at) {
  std::string bytes;
  for (; line.compare(*at, 2, "\\x") == 0; *at += 4) {
    bytes += char(std::stoi(line.substr(*at + 2, 2), nullptr, 16));
  }
  return bytes;
}

// Every write in such a log, whose -xx spells every byte of the target and
// of the data as \xHH. Fails the test where strace cut a write's bytes
// short.
std::vector<TracedWrite> TracedWrites(const std::string& log) {
  std::vector<TracedWrite> writes;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("write(");
    if (at == std::string::npos) continue;
    at = line.find('<', at);
    if (at == std::string::npos) continue;
    TracedWrite write;
    ++at;
    write.target = Unescape(line, &at);
    if (line.compare(at, 4, ">, \"") != 0) continue;
    at += 4;
    write.bytes = Unescape(line, &at);
    EXPECT_TRUE(line.compare(at, 1, "\"") == 0 && line.compare(at, 4, "\"...") != 0)
        << "strace cut a write short: " << line;
    writes.push_back(write);
  }
  return writes;
}

using RedirectedLinesTest = TempDirTest;

// Runs sharing one pipe (xargs -P) mix their writes: a write that ends
// inside a line would splice it with another run's. Every write of the
// path lines and the help must therefore end at a line's end and be no
// longer than the pipe takes whole (4,096 bytes on Linux), unless it is one
// long line on its own. Lines of many lengths make sure that fixed-size
// blocks would cut some of them.
TEST_F(RedirectedLinesTest, EveryWriteEndsAtALinesEnd) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) SKIP_OR_FAIL("strace is not installed");
  std::vector<std::string> args;
  for (int i = 0; i < 300; ++i) {
    args.push_back("line" + std::to_string(i) + "-" + std::string(size_t(i * 7 % 61), 'x') +
                   ".bmp");
    if (i == 150) args.push_back(std::string(5000, 'y') + ".bmp");
  }
  std::string expected;
  for (const std::string& arg : args) expected += arg + "\n";
  expected +=
      "grizzen version 0.10 2026/12/11\n"
      "\n"
      "grizzen -[h12] [filename]\n";
  args.push_back("/?");

  std::string log = Path("strace.log");
  RunOptions traced;
  traced.wrapper = {"strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=write", "-e",
                    "signal=none", "-xx", "-s", "100000"};
  // LeakSanitizer stops a sanitized build that runs under ptrace; the other
  // tests check that build for leaks.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  traced.environment = {"ASAN_OPTIONS=" +
                        (sanitizer != nullptr ? std::string(sanitizer) + ":" : std::string()) +
                        "detect_leaks=0"};
  RunResult run = RunGrizzen(dir_, args, traced);
  std::ifstream file(log, std::ios::binary);
  std::string trace((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (trace.empty()) SKIP_OR_FAIL("strace cannot trace here: " << run.err);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);

  // Standard output is the pipe the first path line goes to: descriptor 1,
  // or under Wine a descriptor of Wine's own for the same pipe.
  std::string lineEnd = TargetIsWindows() ? "\r\n" : "\n";
  std::string firstLine = args[0] + lineEnd;
  std::vector<TracedWrite> writes = TracedWrites(trace);
  std::string output;
  for (const TracedWrite& write : writes) {
    if (write.target.compare(0, 5, "pipe:") == 0 &&
        write.bytes.compare(0, firstLine.size(), firstLine) == 0) {
      output = write.target;
      break;
    }
  }
  ASSERT_NE(output, "") << "no write of the first path line in the trace";
  std::string written;
  for (const TracedWrite& write : writes) {
    if (write.target != output) continue;
    const std::string& bytes = write.bytes;
    written += bytes;
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n') << "a write ends inside a line: ..."
                                  << bytes.substr(bytes.size() < 40 ? 0 : bytes.size() - 40);
    bool oneLine = std::count(bytes.begin(), bytes.end(), '\n') == 1;
    EXPECT_TRUE(bytes.size() <= 4096 || oneLine) << "a write of " << bytes.size() << " bytes";
  }
  std::string expectedBytes;
  for (char c : expected) expectedBytes += c == '\n' ? lineEnd : std::string(1, c);
  EXPECT_TRUE(written == expectedBytes) << "the writes are not the path lines and the help";
}

}  // namespace
