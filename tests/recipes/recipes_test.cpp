// The shell recipes the README gives for many files and many machines, run
// as written against the real binary: find | xargs, GNU parallel on this
// machine, and GNU parallel across "machines" reached through a stand-in for
// ssh that runs the command here. Each recipe's outputs are compared, byte
// for byte, with those a plain run of grizzen makes from the same tree, and
// grizzen-check, run afterwards on the same tree and on the same files,
// finds every file converted but the one grizzen refuses.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

// text quoted for the POSIX shell.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Writes a script at path that runs the binary under test with its
// arguments, so that a recipe names one plain word wherever grizzen goes.
void WriteGrizzenScript(const std::string& path) {
  std::ofstream script(path);
  script << "#!/bin/sh\nexec";
  for (const std::string& word : GrizzenWrapper()) script << " " << Quote(word);
  script << " " << Quote(GrizzenBinary()) << " \"$@\"\n";
  script.close();
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

bool OnPath(const std::string& program) {
  std::string command = "command -v " + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The same small tree in any folder: bitmaps at the top and two levels down,
// names with a space, a newline, a leading dash and non-ASCII letters, a
// bitmap grizzen refuses (it declares 0 colours), and a file that is not a
// bitmap.
void MakeTree(const std::string& root) {
  for (const char* folder : {"/sub", "/sub/deeper", "/other folder"}) {
    ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0) << root + folder;
  }
  WriteBytes(root + "/a.bmp", Monochrome(8, 2, "F0000000 0F000000"));
  WriteBytes(root + "/with space.bmp", Monochrome(16, 1, "A5C30000"));
  WriteBytes(root + "/new\nline.bmp", Monochrome(8, 1, "81000000"));
  WriteBytes(root + "/sub/-dash.bmp", Monochrome(8, 1, "3C000000"));
  WriteBytes(root + "/sub/deeper/\xc3\x9c" "ber.bmp", Monochrome(8, -2, "FF000000 00000000"));
  WriteBytes(root + "/other folder/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.bmp",
             Uniform(40, 3, 0x99));
  Bytes noCount = Monochrome(8, 1, "FF000000");
  Put32(&noCount, 46, 0);
  WriteBytes(root + "/sub/no-count.bmp", noCount);
  WriteBytes(root + "/notes.txt", Hex("42 4D"));
}

const char* const kConverted[] = {
    "a.gzn",
    "with space.gzn",
    "new\nline.gzn",
    "sub/-dash.gzn",
    "sub/deeper/\xc3\x9c\142er.gzn",  // \142 is 'b', which a hex escape would swallow
    "other folder/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.gzn",
};

class RecipeTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (TargetIsWindows()) GTEST_SKIP() << "the recipes are for a POSIX shell and a POSIX grizzen";
    ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("reference").c_str(), 0755), 0);
    MakeTree(Path("tree"));
    MakeTree(Path("reference"));
    WriteGrizzenScript(Path("grizzen"));
  }

  // Runs script with sh in folder; GRIZZEN in its environment names a
  // script that runs the binary under test. Standard output goes to out_.
  int Shell(const std::string& folder, const std::string& script) {
    std::string command = "cd " + Quote(folder) + " && GRIZZEN=" + Quote(Path("grizzen")) +
                          " sh -c " + Quote(script) + " >" + Quote(Path("out")) + " 2>" +
                          Quote(Path("err"));
    int status = std::system(command.c_str());
    std::ifstream in(Path("out"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    out_ = text.str();
    std::ifstream errIn(Path("err"), std::ios::binary);
    std::stringstream errText;
    errText << errIn.rdbuf();
    err_ = errText.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A plain scan of the reference tree at level (1 or 2) makes every
  // output the recipe must have made in tree: the same names and bytes.
  void ExpectSameAsPlainRun(int level) {
    RunResult plain = RunGrizzen(Path("reference"), {level == 2 ? "-2" : "-1"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char* name : kConverted) {
      Bytes expected = ReadBytes(Path("reference/") + name);
      ASSERT_GT(expected.size(), 62u) << "the plain run made no " << name;
      EXPECT_EQ(ToHex(ReadBytes(Path("tree/") + name)), ToHex(expected)) << name;
    }
    EXPECT_FALSE(Exists(Path("tree/sub/no-count.gzn")));
    EXPECT_FALSE(Exists(Path("tree/notes.gzn")));
    // Nothing else was left in the tree: no hidden temporary file.
    std::vector<std::string> tree, reference;
    for (const std::string& name : Tree()) {
      if (name.rfind("tree/", 0) == 0) tree.push_back(name.substr(5));
      if (name.rfind("reference/", 0) == 0) reference.push_back(name.substr(10));
    }
    EXPECT_EQ(tree, reference);
  }

  // Runs grizzen-check at level in folder, on the files named (a scan
  // when none is), after a recipe made the outputs there. Every file's
  // line says converted, but sub/no-count.bmp's, which says refused and
  // why: that one gives status 2, and without it the status is 0.
  void ExpectChecked(const std::string& folder, int level,
                     const std::vector<std::string>& files = {}) {
    std::vector<std::string> args = {level == 2 ? "-2" : "-1"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<std::string> paths = files;
    if (paths.empty()) {
      for (const char* output : kConverted) {
        std::string input(output);
        paths.push_back("./" + input.substr(0, input.size() - 3) + "bmp");
      }
      paths.push_back("./sub/no-count.bmp");
    }
    // The path may hold a newline: each line is matched against the paths
    // expected, in some order.
    RunResult check = RunGrizzenCheck(folder, args);
    EXPECT_EQ(check.err, "");
    std::string text = check.out;
    bool refused = false;
    for (size_t i = 0; i < paths.size(); ++i) {
      bool found = false;
      for (const std::string& path : paths) {
        std::string converted = "converted\t" + path + "\n";
        if (text.compare(0, converted.size(), converted) == 0) {
          text.erase(0, converted.size());
          found = true;
          break;
        }
        if (path.find("no-count.bmp") == std::string::npos) continue;
        std::string start = "refused\t" + path + "\tbiClrUsed is 0;";
        if (text.compare(0, start.size(), start) == 0) {
          text.erase(0, text.find('\n') + 1);
          refused = found = true;
          break;
        }
      }
      EXPECT_TRUE(found) << "an unexpected line: " << text;
      if (!found) break;
    }
    EXPECT_EQ(text, "") << "more lines than files";
    EXPECT_EQ(check.status, refused ? 2 : 0) << check.out;
  }

  std::string out_;
  std::string err_;
};

struct Recipe {
  const char* name;
  const char* program;  // a program the recipe needs besides sh, find and xargs
  const char* script;   // run in the tree; $GRIZZEN runs grizzen
  int level;
};

// Shown by name in the test log instead of as bytes.
void PrintTo(const Recipe& recipe, std::ostream* out) { *out << recipe.name; }

class OneMachineTest : public RecipeTest, public ::testing::WithParamInterface<Recipe> {};

TEST_P(OneMachineTest, ConvertsEveryFileAsAPlainRunDoes) {
  const Recipe& recipe = GetParam();
  if (recipe.program[0] != '\0' && !OnPath(recipe.program)) {
    SKIP_OR_FAIL(recipe.program << " is missing (Debian package " << recipe.program << ")");
  }
  ASSERT_EQ(Shell(Path("tree"), recipe.script), 0) << recipe.script << "\n" << err_;
  ExpectSameAsPlainRun(recipe.level);
  // The same tree, and the files the recipe found, named.
  ExpectChecked(Path("tree"), recipe.level);
  std::vector<std::string> files;
  for (const char* output : kConverted) {
    std::string input(output);
    files.push_back(input.substr(0, input.size() - 3) + "bmp");
  }
  ExpectChecked(Path("tree"), recipe.level, files);
  files.push_back("sub/no-count.bmp");
  ExpectChecked(Path("tree"), recipe.level, files);
}

// Batches of 2 so that even this small tree is split among processes.
INSTANTIATE_TEST_SUITE_P(
    Recipes, OneMachineTest,
    ::testing::Values(
        Recipe{"XargsBatches", "",
               "find . -name '*.bmp' -type f -print0 | xargs -0 -r -P 2 -n 2 $GRIZZEN", 1},
        Recipe{"XargsBatchesLightGrey", "",
               "find . -name '*.bmp' -type f -print0 | xargs -0 -r -P 2 -n 2 $GRIZZEN -2", 2},
        Recipe{"ParallelOneFileEach", "parallel",
               "find . -name '*.bmp' -type f -print0 | parallel --will-cite -0 -j 2 $GRIZZEN", 1},
        Recipe{"ParallelBatches", "parallel",
               "find . -name '*.bmp' -type f -print0 | parallel --will-cite -0 -X -j 2 $GRIZZEN -2",
               2}),
    [](const ::testing::TestParamInfo<Recipe>& info) { return std::string(info.param.name); });

// An empty list: with -r, xargs runs nothing. Without it, xargs runs grizzen
// once with no file named, and grizzen converts the whole current tree: the
// trap the README warns of, shown here so that the warning stays true.
TEST_F(RecipeTest, EmptyListConvertsNothingWithROnly) {
  ASSERT_EQ(Shell(Path("tree"), "find . -name '*.png' -type f -print0 | xargs -0 -r $GRIZZEN"), 0)
      << err_;
  EXPECT_EQ(out_, "");
  for (const char* name : kConverted) EXPECT_FALSE(Exists(Path("tree/") + name)) << name;

  ASSERT_EQ(Shell(Path("tree"), "find . -name '*.png' -type f -print0 | xargs -0 $GRIZZEN"), 0)
      << err_;
  EXPECT_NE(out_.find("./a.bmp\n"), std::string::npos) << out_;
  ExpectSameAsPlainRun(1);
  ExpectChecked(Path("tree"), 1);
}

// Stands in for ssh: "ssh-stand-in HOST -- COMMAND..." runs COMMAND with sh
// in the folder hosts/HOST, as ssh runs it in HOST's home folder, and notes
// the host in hosts/used. Like sshd, it gives the command HOME and SHELL
// whatever the caller's environment holds: parallel's remote side runs each
// job with $SHELL, and a run started with no SHELL set would run nothing.
void WriteSshStandIn(const std::string& path, const std::string& hosts) {
  std::ofstream script(path);
  script << "#!/bin/sh\n"
            "host=$1\n"
            "shift\n"
            "[ \"$1\" = -- ] && shift\n"
            "echo \"$host\" >>"
         << Quote(hosts + "/used")
         << "\n"
            "cd "
         << Quote(hosts) << "/\"$host\" || exit 255\n"
         << "HOME=$PWD SHELL=/bin/sh exec sh -c \"$*\"\n";
  script.close();
  ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

class MachinesTest : public RecipeTest {
 protected:
  void SetUp() override {
    RecipeTest::SetUp();
    if (IsSkipped()) return;
    if (!OnPath("parallel")) SKIP_OR_FAIL("parallel is missing (Debian package parallel)");
    ASSERT_EQ(mkdir(Path("hosts").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("hosts/alpha").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("hosts/beta").c_str(), 0755), 0);
    WriteSshStandIn(Path("ssh-stand-in"), Path("hosts"));
  }

  std::vector<std::string> HostsUsed() {
    std::ifstream in(Path("hosts/used"));
    std::vector<std::string> hosts;
    for (std::string line; std::getline(in, line);) hosts.push_back(line);
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    return hosts;
  }
};

// Storage every machine reaches under the same path: the list is made here
// with full paths and shared out among the machines' job slots.
TEST_F(MachinesTest, SharedStorageSplitsTheListAmongMachines) {
  std::string script = "find \"$PWD\" -name '*.bmp' -type f -print0 | parallel --will-cite -0 -X "
                       "--ssh " + Quote(Path("ssh-stand-in")) +
                       " --sshlogin 1/alpha,1/beta -n 2 $GRIZZEN";
  ASSERT_EQ(Shell(Path("tree"), script), 0) << err_;
  ExpectSameAsPlainRun(1);
  ExpectChecked(Path("tree"), 1);
  EXPECT_EQ(HostsUsed(), (std::vector<std::string>{"alpha", "beta"}));
}

// Every machine converts its own folder: --nonall runs the command once on
// each, and each scans the tree on its own storage.
TEST_F(MachinesTest, EachMachineScansItsOwnTree) {
  ASSERT_EQ(rename(Path("tree").c_str(), Path("hosts/alpha/scans").c_str()), 0);
  ASSERT_EQ(mkdir(Path("hosts/beta/scans").c_str(), 0755), 0);
  WriteBytes(Path("hosts/beta/scans/b.bmp"), Monochrome(8, 1, "0F000000"));
  std::string script = "parallel --will-cite --nonall --ssh " + Quote(Path("ssh-stand-in")) +
                       " --sshlogin alpha,beta \"cd scans && $GRIZZEN -2\"";
  ASSERT_EQ(Shell(Path("."), script), 0) << err_;
  ExpectChecked(Path("hosts/alpha/scans"), 2);
  ExpectChecked(Path("hosts/beta/scans"), 2, {"b.bmp"});
  ASSERT_EQ(rename(Path("hosts/alpha/scans").c_str(), Path("tree").c_str()), 0);
  ExpectSameAsPlainRun(2);
  WriteBytes(Path("reference/b.bmp"), Monochrome(8, 1, "0F000000"));
  ASSERT_EQ(RunGrizzen(Path("reference"), {"-2", "b.bmp"}).status, 0);
  Bytes expected = ReadBytes(Path("reference/b.gzn"));
  ASSERT_GT(expected.size(), 62u);
  EXPECT_EQ(ToHex(ReadBytes(Path("hosts/beta/scans/b.gzn"))), ToHex(expected));
  EXPECT_EQ(HostsUsed(), (std::vector<std::string>{"alpha", "beta"}));
}

}  // namespace
