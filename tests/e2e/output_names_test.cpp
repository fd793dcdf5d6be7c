// How outputs reach their names, end to end: a link at the name is replaced,
// never written through; an output that is refused or interrupted leaves
// what was at its name and no temporary file beside it; and on Windows an
// output takes the input's read-only state.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace {

using OutputNamesTest = TempDirTest;

mode_t Mode(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(OutputNamesTest, WhatIsAtTheOutputNameIsReplacedOrRefusedNeverWrittenThrough) {
  // Every output is written in full before what is at its name is looked
  // at. A folder there refuses it: the temporary file must go again, and the
  // folder and its content stay. A symbolic or hard link there is replaced
  // by the output; the file it led to keeps its bytes.
  Bytes input = Monochrome(8, 1, "A5 00 00 00");
  for (const char* name : {"d.bmp", "s.bmp", "h.bmp"}) WriteBytes(Path(name), input);
  ASSERT_EQ(mkdir(Path("d.gzn").c_str(), 0755), 0);
  WriteBytes(Path("d.gzn/keep"), Hex("01 02 03"));
  WriteBytes(Path("victim"), Hex("04 05 06"));
  ASSERT_EQ(symlink("victim", Path("s.gzn").c_str()), 0);
  ASSERT_EQ(link(Path("victim").c_str(), Path("h.gzn").c_str()), 0);

  RunResult run = RunGrizzen(dir_, {"d.bmp", "s.bmp", "h.bmp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "d.bmp\ns.bmp\nh.bmp\n");
  EXPECT_EQ(ReadBytes(Path("d.gzn/keep")), Hex("01 02 03"));
  EXPECT_EQ(ReadBytes(Path("victim")), Hex("04 05 06"));
  for (const char* name : {"s.gzn", "h.gzn"}) {
    struct stat status;
    ASSERT_EQ(lstat(Path(name).c_str(), &status), 0) << name;
    EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
    EXPECT_EQ(status.st_nlink, 1u) << name;
    EXPECT_EQ(ReadBytes(Path(name)).size(), 74u) << name;
  }
  EXPECT_EQ(Tree(), (std::vector<std::string>{"d.bmp", "d.gzn/", "d.gzn/keep", "h.bmp", "h.gzn",
                                              "s.bmp", "s.gzn", "victim"}));
}

TEST_F(OutputNamesTest, OnWindowsTheOutputIsReadOnlyExactlyWhenTheInputIs) {
  if (!TargetIsWindows()) GTEST_SKIP() << "Windows has a read-only attribute, not mode bits";
  // Under Wine a file is read-only when its mode has no write bit. A
  // read-only earlier output cannot be replaced on Windows and is kept.
  Bytes input = Monochrome(8, 1, "A5 00 00 00");
  WriteBytes(Path("locked.bmp"), input);
  ASSERT_EQ(chmod(Path("locked.bmp").c_str(), 0444), 0);
  WriteBytes(Path("open.bmp"), input);
  WriteBytes(Path("kept.bmp"), input);
  WriteBytes(Path("kept.gzn"), Hex("01 02 03"));
  ASSERT_EQ(chmod(Path("kept.gzn").c_str(), 0444), 0);

  RunResult run = RunGrizzen(dir_, {"locked.bmp", "open.bmp", "kept.bmp"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadBytes(Path("locked.gzn")).size(), 74u);
  EXPECT_EQ(Mode(Path("locked.gzn")) & 0222, 0u);
  EXPECT_EQ(ReadBytes(Path("open.gzn")).size(), 74u);
  EXPECT_NE(Mode(Path("open.gzn")) & 0200, 0u);
  EXPECT_EQ(ReadBytes(Path("kept.gzn")), Hex("01 02 03"));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"kept.bmp", "kept.gzn", "locked.bmp", "locked.gzn",
                                              "open.bmp", "open.gzn"}));
}

TEST_F(OutputNamesTest, OnWindowsARunEndedMidConversionKeepsTheEarlierOutput) {
  if (!TargetIsWindows()) {
    GTEST_SKIP() << "the run is stopped once its temporary file shows, which on Linux has no name";
  }
  // 32 MiB of output: the run is stopped as soon as its hidden temporary
  // file holds data, well before the end. When the process is gone, the
  // system closes its handles and the file marked for deletion goes. A
  // watch that polls can miss the moment on a busy machine, and the run
  // then puts its whole output in place before the signal comes: that
  // attempt leaves the new output whole, and the case is tried again.
  WriteBytes(Path("big.bmp"), Uniform(16384, 8192, 0xA5));
  const size_t wholeOutput = 70 + 4096 * 8192;  // headers, palette, 2-bit rows
  struct Case {
    const char* signal;
    int status;  // the shell's status for a process ended by that signal
  } cases[] = {{"KILL", 128 + 9}, {"TERM", 128 + 15}};
  const std::vector<std::string> expected = {"big.bmp", "big.gzn"};
  RunOptions stopped;
  for (const Case& c : cases) {
    // Waits (at most ten seconds) for a non-empty hidden file, or for the
    // run to have put its whole output in place, then sends the signal.
    std::string script = std::string("\"$@\" big.bmp & run=$!; tries=0; ") +
                         "until for f in .grizzen-*; do [ -s \"$f\" ] && break; done; " +
                         "[ -s \"$f\" ] || [ \"$(wc -c <big.gzn)\" -ne 3 ] || " +
                         "[ $tries -ge 1000 ]; do tries=$((tries+1)); sleep 0.01; " +
                         "done; kill -" + c.signal + " $run 2>/dev/null; wait $run";
    stopped.wrapper = {"sh", "-c", script, "sh"};
    bool stoppedMidway = false;
    for (int attempt = 0; attempt < 5 && !stoppedMidway; ++attempt) {
      WriteBytes(Path("big.gzn"), Hex("01 02 03"));  // an earlier output
      RunResult run = RunGrizzen(dir_, {}, stopped);
      // The handles of a process ended from outside close a moment after.
      for (int i = 0; i < 100 && Tree() != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(Tree(), expected) << c.signal;
      Bytes output = ReadBytes(Path("big.gzn"));
      if (output.size() == wholeOutput) continue;  // in place before the signal came
      EXPECT_EQ(run.status, c.status) << c.signal;
      EXPECT_EQ(output, Hex("01 02 03")) << c.signal;
      stoppedMidway = true;
    }
    EXPECT_TRUE(stoppedMidway) << c.signal << ": in 5 tries the run always ended before it was stopped";
  }
}

}  // namespace
