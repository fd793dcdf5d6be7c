// The command line, end to end: help, levels and file names in order.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "version.h"

namespace {

// The exact help text expected on standard output, built by joining the version macros into one
// string literal.
const char kHelp[] =
    "grizzen version " GRIZZEN_VERSION " " GRIZZEN_RELEASE_DATE "\n"
    "\n"
    "grizzen -[h12] [filename]\n";

using CliTest = TempDirTest;

// Each of the four spellings prints the help, exits with status 0, writes nothing to standard
// error and ends the run there.
TEST_F(CliTest, PrintsHelpForEachHelpSpellingAndStopsThere) {
  WriteBytes(Path("a.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  // Only the slash forms "/?" and "/H" count as help; "/h" with a lower-case letter is read as a
  // file name.
  for (const char* help : {"/?", "-H", "-h", "/H"}) {
    RunResult run = RunGrizzen(dir_, {help, "a.bmp"});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.out, kHelp) << help;
    EXPECT_EQ(run.err, "") << help;
  }
  EXPECT_FALSE(Exists(Path("a.gzn")));  // arguments after help are not looked at
}

// Arguments are taken left to right, so a.bmp is converted and printed before the help, and
// missing.bmp is never reached or printed.
TEST_F(CliTest, FilesBeforeHelpAreConvertedFirst) {
  WriteBytes(Path("a.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  RunResult run = RunGrizzen(dir_, {"a.bmp", "/?", "missing.bmp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("a.bmp\n") + kHelp);
  EXPECT_TRUE(Exists(Path("a.gzn")));
}

// An all-zero 8 by 1 image shows the level in use: it gives grey 0x55 at level 1 and 0xAA at level
// 2.
TEST_F(CliTest, ALevelAppliesToTheFilesAfterIt) {
  Bytes input = Monochrome(8, 1, "00 00 00 00");
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"}) {
    WriteBytes(Path(name), input);
  }
  // Traced: a.bmp comes before any level and gets 0x55, b.bmp gets 0xAA after -2, and c.bmp gets
  // 0x55 after /1. For d.bmp the last of "/2 -1 -2" wins, so 0xAA, and e.bmp gets 0x55 after -1.
  RunResult run =
      RunGrizzen(dir_, {"a.bmp", "-2", "b.bmp", "/1", "c.bmp", "/2", "-1", "-2", "d.bmp", "-1",
                        "e.bmp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "a.bmp\nb.bmp\nc.bmp\nd.bmp\ne.bmp\n");
  struct Expect {
    const char* name;
    uint8_t grey;
  } expects[] = {{"a.gzn", 0x55}, {"b.gzn", 0xAA}, {"c.gzn", 0x55}, {"d.gzn", 0xAA}, {"e.gzn", 0x55}};
  for (const Expect& e : expects) {
    Bytes out = ReadBytes(Path(e.name));
    // The output is a 70-byte header followed by the 4 pixel bytes that are compared.
    ASSERT_EQ(out.size(), 74u) << e.name;
    EXPECT_EQ(ToHex(Bytes(out.begin() + 70, out.end())), ToHex(Bytes(4, e.grey))) << e.name;
  }
}

TEST_F(CliTest, AnythingElseIsAFileName) {
  // Only the second character of a '-' argument is upper-cased; "/h", "-?",
  // "/1x", an empty argument and an unexpanded wildcard are all file names.
  WriteBytes(Path("-Abc.bmp"), Monochrome(8, 1, "FF 00 00 00"));
  RunResult run = RunGrizzen(dir_, {"-abc.bmp", "/h", "-?", "/1x", "", "*.bmp", "-"});
  EXPECT_EQ(run.status, 0);
  // Every argument is echoed, even when nothing is converted, so the empty argument shows as an
  // empty line.
  EXPECT_EQ(run.out, "-Abc.bmp\n/h\n-?\n/1x\n\n*.bmp\n-\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"-Abc.bmp", "-Abc.gzn"}));
}

TEST_F(CliTest, APathTooLongForAPathBufferIsPrintedButNotTouched) {
  // 259 characters fit; 260 do not, and are never cut down to a shorter
  // name that could be another file.
  std::string folder(200, 'd');
  // The path has 200 + 1 + 54 + 4 = 259 characters.
  std::string fits = folder + "/" + std::string(54, 'f') + ".bmp";      // 259 characters
  std::string tooLong = folder + "/" + std::string(55, 'l') + ".bmp";   // 260 characters
  std::string shortened = tooLong.substr(0, 259);
  ASSERT_EQ(fits.size(), 259u);
  ASSERT_EQ(tooLong.size(), 260u);
  ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
  Bytes input = Monochrome(8, 1, "A5 00 00 00");
  WriteBytes(Path(fits), input);
  WriteBytes(Path(tooLong), input);
  WriteBytes(Path(shortened), input);

  RunResult run = RunGrizzen(dir_, {tooLong, fits});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, tooLong + "\n" + fits + "\n");
  // Only fits gains an output, named with its last three characters replaced by "gzn". No output
  // appears for shortened or tooLong.
  EXPECT_EQ(Tree(), (std::vector<std::string>{
                        folder + "/", fits, fits.substr(0, 256) + "gzn", shortened, tooLong}));
}

TEST_F(CliTest, MissingAndUnsuitableFilesArePrintedAndPassedOver) {
  // A three-byte file too short to be a bitmap.
  WriteBytes(Path("bad.bmp"), Hex("42 4D 00"));
  WriteBytes(Path("good.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  RunResult run = RunGrizzen(dir_, {"missing.bmp", "bad.bmp", "good.bmp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "missing.bmp\nbad.bmp\ngood.bmp\n");
  // The status stays 0, each name is printed, and only good.bmp gains an output.
  EXPECT_EQ(Tree(), (std::vector<std::string>{"bad.bmp", "good.bmp", "good.gzn"}));
}

}  // namespace
