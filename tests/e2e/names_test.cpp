// File names beyond ASCII: every name means its own file, named or found by
// the scan, and the path lines are the bytes of the name.
//
// Names are created here in UTF-8. A binary whose code page is UTF-8 (Linux,
// or the Windows exe where its manifest is honoured) converts them all. With
// GRIZZEN_CODE_PAGE=1252 in the environment the binary under test is one
// whose process code page is Windows-1252 (the exe without its manifest):
// names that code page cannot hold must print with '?' and be refused, and
// folders so named must not be entered.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

bool CodePageIs1252() {
  const char* codePage = std::getenv("GRIZZEN_CODE_PAGE");
  return codePage != nullptr && std::strcmp(codePage, "1252") == 0;
}

// One bitmap of the tree: where it is (UTF-8, '/' between folders), and what
// a binary of each code page prints for it and writes beside it.
struct Name {
  const char* path;
  const char* utf8Output;   // nullptr: refused
  const char* line1252;     // the path line in code page 1252, '/' between folders
  const char* output1252;   // nullptr: refused
};

const Name kNames[] = {
    {"\u03A9mega.bmp", "\u03A9mega.gzn", "?mega.bmp", nullptr},
    {"Omega.bmp", "Omega.gzn", "Omega.bmp", "Omega.gzn"},
    {"\u65E5\u672C.bmp", "\u65E5\u672C.gzn", "??.bmp", nullptr},
    {"\U0001F600.bmp", "\U0001F600.gzn", "??.bmp", nullptr},  // a surrogate pair in UTF-16
    {"stra\u00DFe.bmp", "stra\u00DFe.gzn", "stra\xDF" "e.bmp", "stra\u00DFe.gzn"},
    // A full-width colon, which best fit would make a data stream's colon.
    {"x\uFF1Ay.bmp", "x\uFF1Ay.gzn", "x?y.bmp", nullptr},
    {"\u65E5\u672C/a.bmp", "\u65E5\u672C/a.gzn", "?" "?/a.bmp", nullptr},
    {"\u03A9dir/b.bmp", "\u03A9dir/b.gzn", "?dir/b.bmp", nullptr},
    {"Odir/c.bmp", "Odir/c.gzn", "Odir/c.bmp", "Odir/c.gzn"},
};

// Full-width dots and backslash: a best-fit conversion to 1252 makes this
// "..\..", two levels up.
const char kEscapeFolder[] = "\uFF0E\uFF0E\uFF3C\uFF0E\uFF0E";

class NamesTest : public TempDirTest {
 protected:
  // Builds the tree of kNames (plus a bitmap in the escape folder) in root,
  // and returns every entry the tree holds before the run.
  void BuildTree(const std::string& root) {
    for (const char* folder : {"\u65E5\u672C", "\u03A9dir", "Odir", kEscapeFolder}) {
      ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0) << folder;
    }
    for (const Name& name : kNames) WriteBytes(root + "/" + name.path, Monochrome(8, 1, "A5 00 00 00"));
    WriteBytes(root + "/" + kEscapeFolder + "/e.bmp", Monochrome(8, 1, "A5 00 00 00"));
  }

  // The path line expected for name: as it was named, '/' and all.
  static std::string Line(const Name& name) {
    return CodePageIs1252() ? name.line1252 : name.path;
  }

  static const char* Output(const Name& name) {
    return CodePageIs1252() ? name.output1252 : name.utf8Output;
  }

  // The tree under root as Tree() lists it, relative to dir_: before, plus
  // the outputs expected.
  static std::vector<std::string> WithOutputs(std::vector<std::string> before,
                                              const std::string& root,
                                              const std::vector<std::string>& outputs) {
    for (const std::string& output : outputs) before.push_back(root + output);
    std::sort(before.begin(), before.end());
    return before;
  }
};

TEST_F(NamesTest, NamedFilesAreConvertedUnderTheirOwnNameOrRefused) {
  BuildTree(dir_);
  std::vector<std::string> before = Tree();
  std::vector<std::string> args;
  std::vector<std::string> lines;
  std::vector<std::string> outputs;
  for (const Name& name : kNames) {
    if (std::strcmp(name.path, "Omega.bmp") == 0) continue;  // must stay untouched
    args.push_back(name.path);
    lines.push_back(Line(name));
    if (Output(name) != nullptr) outputs.push_back(Output(name));
  }
  // A name ending in a character of two bytes in UTF-8 but one in 1252.
  WriteBytes(Path("abc\u00E9"), Monochrome(8, 1, "A5 00 00 00"));
  before.push_back("abc\u00E9");
  std::sort(before.begin(), before.end());
  args.push_back("abc\u00E9");
  lines.push_back(CodePageIs1252() ? "abc\xE9" : "abc\u00E9");
  if (CodePageIs1252()) outputs.push_back("agzn");
  // Characters the code page cannot hold where a path's "\\?\" or "\??\"
  // prefix would stand: the rest must not be taken for Omega.bmp's path.
  if (TargetIsWindows()) {
    std::string omega = "Z:" + NativePath(Path("Omega.bmp"));
    args.push_back("\\\u03A9\u03A9\\" + omega);
    args.push_back("\\\\\u03A9\\" + omega);
    lines.push_back(CodePageIs1252() ? "?\\??\\" + omega : args[args.size() - 2]);
    lines.push_back(CodePageIs1252() ? "?\\\\?\\" + omega : args.back());
  }

  RunResult run = RunGrizzen(dir_, args);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  EXPECT_EQ(ToHex(Bytes(run.out.begin(), run.out.end())),
            ToHex(Bytes(expected.begin(), expected.end())))
      << run.out;
  EXPECT_EQ(Tree(), WithOutputs(before, "", outputs));
  if (!CodePageIs1252()) {
    Bytes out = ReadBytes(Path("\u03A9mega.gzn"));
    ASSERT_EQ(out.size(), 74u);
    EXPECT_EQ(ToHex(Bytes(out.begin() + 70, out.end())), "DD 77 55 55");
  }
}

TEST_F(NamesTest, TheScanFindsEveryNameAndNeverLeavesItsTree) {
  // The scan runs two levels down, so that the escape folder read as
  // "..\.." would lead to top.bmp.
  std::string root = "a/b/";
  ASSERT_EQ(mkdir(Path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("a/b").c_str(), 0755), 0);
  WriteBytes(Path("top.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  BuildTree(Path("a/b"));
  std::vector<std::string> before = Tree();

  RunResult run = RunGrizzen(Path("a/b"), {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines;
  std::vector<std::string> outputs;
  for (const Name& name : kNames) {
    // Folders whose names the code page cannot hold are not entered.
    bool inUnnamableFolder = CodePageIs1252() && std::strchr(name.line1252, '/') != nullptr &&
                             name.line1252[0] == '?';
    if (!inUnnamableFolder) lines.push_back(NativePath("./" + Line(name)));
    if (Output(name) != nullptr) outputs.push_back(Output(name));
  }
  if (!CodePageIs1252()) {
    // Here the escape folder is a folder like any other.
    lines.push_back(NativePath("./" + std::string(kEscapeFolder) + "/e.bmp"));
    outputs.push_back(std::string(kEscapeFolder) + "/e.gzn");
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(SortedLines(run.out), lines) << run.out;
  EXPECT_EQ(Tree(), WithOutputs(before, root, outputs));
  EXPECT_FALSE(Exists(Path("top.gzn")));
}

// Names a Linux file or folder may have that Windows would take for another
// entry's or for a path: Wine lists them as they are. For the Windows binary
// a folder so named is never entered and a file so named is printed and
// refused; for the Linux binary they are ordinary names, converted like any
// other. Each folder holds in.bmp.
struct ForeignName {
  const char* name;
  bool folder;
};

const ForeignName kForeignNames[] = {
    {"..\\outside", true},  // as a path: the tree's sibling "outside"
    {"..\\victim.bmp", false},  // as a path: the tree's sibling "victim.bmp"
    {"x.", true},  // the system drops the dot: "x"
    {"x ", true},  // and the space
    {"a:b", true},  // a stream or a drive
    {"a:b.bmp", false},
    {"st*r", true},
    {"st*r.bmp", false},
    {"q?x", true},
    {"q?x.bmp", false},
    {"d\"q", true},
    {"d\"q.bmp", false},
    {"l<g", true},
    {"l<g.bmp", false},
    {"g>l", true},
    {"g>l.bmp", false},
    {"p|p", true},
    {"p|p.bmp", false},
    {"c\x01" "d", true},
    {"c\x1F" "d.bmp", false},
    {"NUL", true},  // devices, in every folder
    {"NUL.bmp", false},
    {"con.bmp", false},
    {"COM1.bmp", false},
    {"lpt9.x.bmp", false},
};

TEST_F(NamesTest, NamesWindowsWouldTakeForOthersLeadNowhere) {
  // The tree's siblings, which the names above would reach as paths.
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
  WriteBytes(Path("outside/in.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  WriteBytes(Path("victim.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  // Ordinary names beside them, converted by every binary; "x" is the
  // folder "x." and "x " would be taken for.
  ASSERT_EQ(mkdir(Path("tree/x").c_str(), 0755), 0);
  WriteBytes(Path("tree/x/in.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  WriteBytes(Path("tree/ok.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  std::vector<std::string> lines = {NativePath("./x/in.bmp"), NativePath("./ok.bmp")};
  std::vector<std::string> outputs = {"tree/x/in.gzn", "tree/ok.gzn"};
  for (const ForeignName& foreign : kForeignNames) {
    std::string name = foreign.name;
    if (foreign.folder) {
      ASSERT_EQ(mkdir(Path("tree/" + name).c_str(), 0755), 0) << name;
      WriteBytes(Path("tree/" + name + "/in.bmp"), Monochrome(8, 1, "A5 00 00 00"));
      if (!TargetIsWindows()) {
        lines.push_back("./" + name + "/in.bmp");
        outputs.push_back("tree/" + name + "/in.gzn");
      }
    } else {
      WriteBytes(Path("tree/" + name), Monochrome(8, 1, "A5 00 00 00"));
      // The path line is printed either way: "." and the name as listed.
      lines.push_back(std::string(".") + (TargetIsWindows() ? "\\" : "/") + name);
      if (!TargetIsWindows()) outputs.push_back("tree/" + name.substr(0, name.size() - 3) + "gzn");
    }
  }
  std::vector<std::string> before = Tree();

  RunResult run = RunGrizzen(Path("tree"), {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(SortedLines(run.out), lines) << run.out;
  EXPECT_EQ(Tree(), WithOutputs(before, "", outputs));
}

}  // namespace
