// Path lines on a terminal and redirected. A file name may hold any byte but
// '/' and NUL, so whoever can create a file in a tree can put terminal
// commands in its name: on a terminal they must show as '?', while output
// to a file or a pipe keeps the names' exact bytes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

struct HostileName {
  std::string name;   // as created, below the scanned folder
  std::string shown;  // its path line on a terminal
};

const HostileName kNames[] = {
    {"x\x1b]2;PWNED\x07\x1b[2J\x1b[31mRED.bmp", "./x?]2;PWNED??[2J?[31mRED.bmp"},
    {"cr\rHIDDEN.bmp", "./cr?HIDDEN.bmp"},
    {"two\nlines.bmp", "./two?lines.bmp"},
    {"tab\tdel\x7f.bmp", "./tab?del?.bmp"},
    {"c1\xc2\x9b" "2J.bmp", "./c1?2J.bmp"},
    {"lone\x9b" "2J.bmp", "./lone?2J.bmp"},
    {"stra\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.bmp", "./stra\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.bmp"},
    {"caf\xe9.bmp", "./caf\xe9.bmp"},
    {"dir\x1b[8m/in.bmp", "./dir?[8m/in.bmp"},
};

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

TEST_F(TerminalTest, AScanShowsControlCharactersAsQuestionMarksAndConvertsEveryFile) {
  if (TargetIsWindows()) GTEST_SKIP() << "Windows file names cannot hold control characters";
  ASSERT_EQ(mkdir(Path("dir\x1b[8m").c_str(), 0755), 0);
  std::vector<std::string> shown;
  std::vector<std::string> exact;
  std::vector<std::string> outputs;
  for (const HostileName& n : kNames) {
    WriteBytes(Path(n.name), Monochrome(8, 1, "A5 00 00 00"));
    shown.push_back(n.shown);
    exact.push_back("./" + n.name);
    outputs.push_back(n.name.substr(0, n.name.size() - 3) + "gzn");
  }
  std::sort(shown.begin(), shown.end());

  RunOptions onTerminal;
  onTerminal.terminal = true;
  RunResult run = RunGrizzen(dir_, {}, onTerminal);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(SortedLines(run.out), shown);
  for (const std::string& output : outputs) {
    EXPECT_EQ(ToHex(ReadBytes(Path(output))).substr(70 * 3), "DD 77 55 55") << output;
    std::remove(Path(output).c_str());
  }

  RunResult redirected = RunGrizzen(dir_, {});
  EXPECT_EQ(redirected.status, 0);
  EXPECT_TRUE(IsLinesInSomeOrder(redirected.out, exact)) << redirected.out;
  for (const std::string& output : outputs) EXPECT_TRUE(Exists(Path(output))) << output;
}

TEST_F(TerminalTest, ALongNamedPathIsShownWholeWithItsCharactersIntact) {
  if (TargetIsWindows()) GTEST_SKIP() << "Wine's console wraps long lines with codes of its own";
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
  RunResult run = RunGrizzen(dir_, {path}, onTerminal);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == shown + "\n") << "shown differently: " << run.out.size() << " bytes";
  EXPECT_TRUE(Tree().empty());

  RunResult redirected = RunGrizzen(dir_, {path});
  EXPECT_TRUE(redirected.out == path + "\n");
}

}  // namespace
