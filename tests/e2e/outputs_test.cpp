// Where outputs may appear, end to end: an output reaches its name whole or
// not at all, whatever signal ends the run; a link at its name is replaced,
// a folder or special file there is left alone; devices and FIFOs are never
// opened; an input that changes while it is read gives no output; a scan
// stays in its tree when a folder is swapped for a link; outputs take the
// input's read and write permissions; and all of it without /proc too.
//
// Some of these need strace (to hold the run still at a chosen system call
// while the test changes the files under it), root (a mount namespace, or
// dropping to another user) or both. Where the machine lacks them, the test
// is skipped with the reason, unless GRIZZEN_REQUIRE_FAULT_TESTS is set (as
// in CI), which makes that a failure.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace {

// The last component of a relative path.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs started in the background here may be ended by a signal whose
// default action dumps core: no core dump is to land in the folder.
RunOptions NoCoreDumps() {
  RunOptions options;
  options.coreDumps = false;
  return options;
}

class OutputsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (TargetIsWindows()) {
      GTEST_SKIP() << "the signals, links, FIFOs, strace and namespaces used here are Linux's";
    }
  }
  // Why strace cannot trace and delay the binary here (not installed, or
  // this machine does not allow tracing), or "" when it can.
  std::string WhyNoTracing() {
    if (!OnPath("strace")) return "needs strace, which is not installed (Debian package strace)";
    if (!RunsUnder(dir_, Traced({"-o", "/dev/null", "-e", "inject=write:delay_exit=1"}))) {
      return "strace is installed but could not trace and delay the binary here";
    }
    return "";
  }
  // strace with options, as a wrapper. A sanitized build's leak check
  // cannot work under a tracer, so it is turned off there.
  static std::vector<std::string> Traced(const std::vector<std::string>& options) {
    std::vector<std::string> command = {"env", "LSAN_OPTIONS=detect_leaks=0", "strace"};
    command.insert(command.end(), options.begin(), options.end());
    return command;
  }
  // A wrapper that runs the binary in a mount namespace where /proc is an
  // empty tmpfs, so that files can be neither reopened nor linked in
  // through it and outputs are written to named hidden temporary files, as
  // on file systems without unnamed files. Without root, the namespace is
  // made inside a user namespace, where the run has no more rights than its
  // user. Empty where the machine does not allow it.
  std::vector<std::string> WithoutProc() {
    bool root = geteuid() == 0;
    // In a chroot, unshare cannot make the root's propagation private (it is
    // no mount point there): the namespace then keeps it, and /proc alone is
    // made private before the tmpfs goes over it, so that nothing outside
    // the namespace sees the tmpfs.
    const std::vector<std::vector<std::string>> namespaces = {
        {"unshare", root ? "-m" : "-Urm"},
        {"unshare", root ? "-m" : "-Urm", "--propagation", "unchanged"},
    };
    for (const std::vector<std::string>& unshare : namespaces) {
      std::vector<std::string> command = unshare;
      for (const char* word : {"sh", "-c",
                               "mount --make-private /proc && mount -t tmpfs none /proc && "
                               "exec \"$@\"",
                               "sh"}) {
        command.push_back(word);
      }
      std::vector<std::string> probe = command;
      probe.push_back("true");
      Child namespaceOnly = Start(dir_, probe, NoCoreDumps());
      if (Finish(&namespaceOnly).status == 0) return command;
    }
    return {};
  }
  // Removes the hidden temporary files in the folder, so that one left by
  // a faulty run does not fail the cases after it as well.
  void RemoveLeftovers() {
    for (const std::string& name : Tree()) {
      if (StartsWith(BaseName(name), ".grizzen-")) unlink(Path(name).c_str());
    }
  }
  // Skips the test, or fails it where it must run, when wrapper (from
  // WithoutProc) is empty; skips it when the binary does not start there.
  void RequireWithoutProc(const std::vector<std::string>& wrapper) {
    if (wrapper.empty()) {
      SKIP_OR_FAIL(
          "this machine allows no tmpfs over /proc in a new mount namespace (for a user "
          "without root, user namespaces may be disabled)");
    }
    // Not a fault of the machine: a sanitized build, for one, needs /proc.
    if (!RunsUnder(dir_, wrapper)) {
      GTEST_SKIP() << "the binary under test does not start without /proc";
    }
  }
  // A wrapper that runs a command as uid 65534, primary group 65534, and a
  // member of group 5000.
  static std::vector<std::string> GroupMember() {
    return {"setpriv", "--reuid=65534", "--regid=65534", "--groups=5000"};
  }
  // Opens the folder to every user and sets noProc to WithoutProc(). Skips
  // the test, or fails it where it must run, unless this is root and the
  // binary runs as uid 65534 both under GroupMember() and under
  // kDropPrivileges, and without /proc.
  void RequireGroupRuns(std::vector<std::string>* noProc) {
    if (geteuid() != 0) SKIP_OR_FAIL("running as another user with chosen groups needs root");
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    if (!RunsUnder(dir_, GroupMember()) || !RunsUnder(dir_, kDropPrivileges)) {
      SKIP_OR_FAIL(
          "the built binary cannot be run as uid 65534 here (setpriv missing, or its folder is "
          "closed to other users)");
    }
    *noProc = WithoutProc();
    RequireWithoutProc(*noProc);
  }
};

// The outputs expected of one run: each output's name, what it held before
// (absent when empty) and what a complete conversion gives.
struct Expected {
  std::string name;
  Bytes earlier;
  Bytes converted;
};

TEST_F(OutputsTest, AnInterruptedRunLeavesTheEarlierOutputOrTheWholeNewOne) {
  // Runs over 8 MiB of input (named) and 16 MiB (scanned), with outputs
  // twice that size, are stopped by a signal at a random moment. Afterwards every output name holds
  // what it held before or the complete new output, and nothing else is left, except that SIGKILL,
  // which no program can act on, may leave one hidden temporary file if it lands in the instant
  // between naming it and renaming it over the output. Where the test runs as root, every other run
  // drops to another user, whose outputs are made the same way.
  bool dropEvery2nd = false;
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    if (!RunsUnder(dir_, kDropPrivileges)) {
      SKIP_OR_FAIL(
          "the built binary cannot be run as uid 65534 here (setpriv, of the Debian package "
          "util-linux, missing, or its folder is closed to other users)");
    }
    dropEvery2nd = true;
  }
  Folder("sub", 0777);
  const Bytes earlier = Hex("01 02 03");
  WriteBytes(Path("big.bmp"), Uniform(16384, 4096, 0xA5));
  WriteBytes(Path("sub/a.bmp"), Uniform(8192, 4096, 0x0F));
  WriteBytes(Path("sub/b.bmp"), Uniform(8192, 4096, 0x3C));
  // The complete outputs, made once by an uninterrupted run (as the other
  // user, where there is one), and how long each kind of run takes.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<Expected> outputs;
    double seconds;
  } cases[] = {
      {"named", {"big.bmp"}, {{"big.gzn", earlier, {}}}, 0},
      {"scan",
       {},
       {{"big.gzn", earlier, {}}, {"sub/a.gzn", {}, {}}, {"sub/b.gzn", earlier, {}}},
       0},
  };
  for (Case& c : cases) {
    // Started and set up exactly as the interrupted runs are, so that the
    // moments drawn below fall inside a run however the binary is run
    // (natively, or a cross-built one under an emulator). The shortest of
    // three runs, since the first one meets cold caches.
    c.seconds = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      for (const Expected& output : c.outputs) {
        unlink(Path(output.name).c_str());
        if (!output.earlier.empty()) WriteBytes(Path(output.name), output.earlier);
      }
      auto start = std::chrono::steady_clock::now();
      Child child = Start(
          dir_, Command(dropEvery2nd ? kDropPrivileges : std::vector<std::string>{}, c.args),
          NoCoreDumps());
      ASSERT_GT(child.pid, 0);
      Ended ended = Finish(&child);
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ASSERT_EQ(ended.status, 0) << c.what;
      if (attempt == 0 || seconds < c.seconds) c.seconds = seconds;
    }
    for (Expected& output : c.outputs) {
      output.converted = ReadBytes(Path(output.name));
      ASSERT_GT(output.converted.size(), 4u << 20) << output.name;
    }
  }
  const std::set<std::string> inputs = {"big.bmp", "sub/", "sub/a.bmp", "sub/b.bmp"};

  std::random_device seeder;
  unsigned seed = seeder();
  std::mt19937 random(seed);
  SCOPED_TRACE("random seed " + std::to_string(seed));
  for (int signalNumber : {SIGKILL, SIGTERM, SIGINT}) {
    int runs = 0;
    int interrupted = 0;
    int kept = 0;
    int replaced = 0;
    int temporaryLeft = 0;
    for (const Case& c : cases) {
      // Six rounds, fewer where runs are slow (a sanitized build), so that
      // the test takes seconds.
      int rounds = std::max(3, std::min(6, int(2.0 / c.seconds)));
      for (int round = 0; round < rounds; ++round, ++runs) {
        SCOPED_TRACE(std::string(c.what) + " run, signal " + strsignal(signalNumber) + ", round " +
                     std::to_string(round));
        for (const char* name : {"big.gzn", "sub/a.gzn", "sub/b.gzn"}) unlink(Path(name).c_str());
        for (const Expected& output : c.outputs) {
          if (!output.earlier.empty()) WriteBytes(Path(output.name), output.earlier);
        }
        bool drop = dropEvery2nd && round % 2 == 1;
        Child child =
            Start(dir_, Command(drop ? kDropPrivileges : std::vector<std::string>{}, c.args),
                  NoCoreDumps());
        ASSERT_GT(child.pid, 0);
        // Anywhere from the start to a little past the end of an undisturbed run.
        std::uniform_real_distribution<double> moment(0, c.seconds * 1.1);
        std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
        kill(child.pid, signalNumber);
        Ended ended = Finish(&child);
        if (ended.signal == signalNumber) ++interrupted;
        EXPECT_TRUE(ended.signal == signalNumber || ended.status == 0) << ended.status;

        std::set<std::string> expected = inputs;
        for (const Expected& output : c.outputs) {
          if (!Exists(Path(output.name))) {
            EXPECT_TRUE(output.earlier.empty()) << output.name << " was removed";
            EXPECT_NE(ended.signal, 0) << output.name << " was not made by a run that finished";
            continue;
          }
          expected.insert(output.name);
          Bytes now = ReadBytes(Path(output.name));
          EXPECT_TRUE(S_ISREG(ModeOf(Path(output.name)))) << output.name;
          if (now == output.converted) {
            ++replaced;
          } else if (ended.signal == 0) {
            ADD_FAILURE() << output.name << " was not replaced by a run that finished";
          } else if (!output.earlier.empty() && now == output.earlier) {
            ++kept;
          } else {
            ADD_FAILURE() << output.name << " is neither its earlier content nor the complete "
                          << "output: " << now.size() << " bytes";
          }
        }
        for (const std::string& name : Tree()) {
          if (expected.count(name) != 0) continue;
          if (signalNumber == SIGKILL && StartsWith(BaseName(name), ".grizzen-")) {
            ++temporaryLeft;
          } else {
            ADD_FAILURE() << "left behind: " << name;
          }
          unlink(Path(name).c_str());
        }
      }
    }
    // Most moments fall inside a run; with none, this test showed nothing.
    EXPECT_GT(interrupted, 0) << strsignal(signalNumber);
    EXPECT_GT(kept, 0) << strsignal(signalNumber);
    std::printf(
        "%s: %d runs, %d interrupted, outputs kept %d, replaced %d, temporary files "
        "left %d\n",
        strsignal(signalNumber), runs, interrupted, kept, replaced, temporaryLeft);
  }
}

// Makes a socket file at path, which stays when the socket is closed.
bool MakeSocketFile(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd == -1) return false;
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool made = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

TEST_F(OutputsTest, WhatIsAtTheOutputNameIsReplacedByAFileOrLeftAlone) {
  // Each input's output name already holds something. Links are replaced by
  // the regular output file, and what they point to, here or outside the
  // folder, is never written. Folders and special files refuse the output
  // and stay as they were; none of them blocks the run. Named and scanned.
  struct Case {
    const char* input;
    const char* atOutput;  // what the output name holds before the run
    bool replaced;
  } cases[] = {
      {"link.bmp", "a link to a file outside the folder", true},
      {"dangling.bmp", "a link to a file not yet there", true},
      {"linkdir.bmp", "a link to a folder outside", true},
      {"linkin.bmp", "a link to another input", true},
      {"hard.bmp", "a hard link to a file outside", true},
      {"folder.bmp", "a folder", false},
      {"fifo.bmp", "a FIFO", false},
      {"socket.bmp", "a socket", false},
  };
  const Bytes input = Monochrome(8, 1, "A5 00 00 00");
  const Bytes victim = Hex("56 49 43 54 49 4D");
  for (const char* how : {"named", "scan"}) {
    SCOPED_TRACE(how);
    std::string top = std::string(how) + "/";
    std::string outside = std::string(how) + "-outside/";
    Folder(top);
    Folder(outside);
    WriteBytes(Path(outside + "victim.txt"), victim);
    WriteBytes(Path(outside + "hard.txt"), victim);
    // The output of an input in top/: its last three characters become "gzn".
    auto outputOf = [&](const char* input) {
      return top + std::string(input, std::strlen(input) - 3) + "gzn";
    };
    std::vector<std::string> args;
    std::string lines;
    for (const Case& c : cases) {
      std::string output = outputOf(c.input);
      WriteBytes(Path(top + c.input), input);
      args.push_back(c.input);
      lines += std::string(c.input) + "\n";
      std::string kind = c.atOutput;
      bool made = true;
      if (kind == "a link to a file outside the folder") {
        made = symlink(("../" + outside + "victim.txt").c_str(), Path(output).c_str()) == 0;
      } else if (kind == "a link to a file not yet there") {
        made = symlink(("../" + outside + "new.txt").c_str(), Path(output).c_str()) == 0;
      } else if (kind == "a link to a folder outside") {
        made = symlink(("../" + outside).c_str(), Path(output).c_str()) == 0;
      } else if (kind == "a link to another input") {
        made = symlink("link.bmp", Path(output).c_str()) == 0;
      } else if (kind == "a hard link to a file outside") {
        made = link(Path(outside + "hard.txt").c_str(), Path(output).c_str()) == 0;
      } else if (kind == "a folder") {
        Folder(output);
        WriteBytes(Path(output + "/kept.txt"), victim);
      } else if (kind == "a FIFO") {
        made = mkfifo(Path(output).c_str(), 0644) == 0;
      } else if (kind == "a socket") {
        made = MakeSocketFile(Path(output));
      }
      ASSERT_TRUE(made) << kind;
    }
    std::map<std::string, mode_t> before;
    for (const Case& c : cases)
      before[outputOf(c.input)] = ModeOf(Path(outputOf(c.input))) & S_IFMT;

    RunOptions options;
    options.wrapper = {"timeout", "20"};  // a run that blocks ends with status 124
    bool named = std::string(how) == "named";
    RunResult run = RunGrizzen(Path(top), named ? args : std::vector<std::string>{}, options);
    EXPECT_EQ(run.status, 0);
    if (named) {
      EXPECT_EQ(run.out, lines);
    }
    EXPECT_EQ(run.err, "");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.atOutput);
      std::string output = outputOf(c.input);
      EXPECT_EQ(ReadBytes(Path(top + c.input)), input);
      if (c.replaced) {
        EXPECT_TRUE(S_ISREG(ModeOf(Path(output))));
        Bytes out = ReadBytes(Path(output));
        ASSERT_EQ(out.size(), 74u);
        EXPECT_EQ(ToHex(Bytes(out.begin() + 70, out.end())), "DD 77 55 55");
      } else {
        EXPECT_EQ(ModeOf(Path(output)) & S_IFMT, before[output]);
      }
    }
    // Nothing outside the folder was written, and the hard link's other
    // name is its only one now.
    EXPECT_EQ(ReadBytes(Path(outside + "victim.txt")), victim);
    EXPECT_EQ(ReadBytes(Path(outside + "hard.txt")), victim);
    struct stat hard;
    ASSERT_EQ(stat(Path(outside + "hard.txt").c_str(), &hard), 0);
    EXPECT_EQ(hard.st_nlink, 1u);
    EXPECT_FALSE(Exists(Path(outside + "new.txt")));
    EXPECT_EQ(ReadBytes(Path(top + "folder.gzn/kept.txt")), victim);
  }
  // Nothing but what the test made and the outputs: no temporary file.
  for (const std::string& name : Tree()) {
    EXPECT_EQ(name.find(".grizzen-"), std::string::npos) << name;
  }
}

TEST_F(OutputsTest, DevicesAndFifosAreNeverOpenedForReadingOrWriting) {
  // The system calls of the run are traced: every open that reaches a
  // device or a FIFO, by its own name or through a link, must be a look
  // that cannot read, write or set off the device (O_PATH). Opening
  // /dev/ptmx would make a new terminal; opening a FIFO could block.
  if (std::string why = WhyNoTracing(); !why.empty()) SKIP_OR_FAIL(why);
  ASSERT_EQ(mkfifo(Path("fifo.bmp").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", Path("zero.bmp").c_str()), 0);
  ASSERT_EQ(symlink("/dev/ptmx", Path("ptmx.bmp").c_str()), 0);
  ASSERT_EQ(symlink("fifo.bmp", Path("fifolink.bmp").c_str()), 0);
  const std::vector<std::string> specials = {"</dev/zero>", "</dev/ptmx>", "</dev/pts/",
                                             "fifo.bmp"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"named", {"/dev/zero", "/dev/ptmx", "zero.bmp", "ptmx.bmp", "fifo.bmp", "fifolink.bmp"}},
      {"scan", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.wrapper = {"timeout", "20"};
    for (const std::string& word : Traced({"-f", "-y", "-e", "trace=open,openat,openat2"})) {
      options.wrapper.push_back(word);
    }
    RunResult run = RunGrizzen(dir_, c.args, options);
    EXPECT_EQ(run.status, 0);
    int looks = 0;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("open") == std::string::npos) continue;
      bool special = false;
      for (const std::string& name : specials) special |= line.find(name) != std::string::npos;
      if (!special) continue;
      EXPECT_NE(line.find("O_PATH"), std::string::npos) << line;
      ++looks;
    }
    // The trace did see the run look at them.
    EXPECT_GE(looks, 4) << run.err;
    EXPECT_EQ(Tree(),
              (std::vector<std::string>{"fifo.bmp", "fifolink.bmp", "ptmx.bmp", "zero.bmp"}));
  }
}

TEST_F(OutputsTest, AnInputChangedWhileItIsReadGivesNoOutput) {
  // Every read of the input is held for a moment; right after its
  // first read, another program truncates it or rewrites part of it in
  // place. The output, which would match neither version, is not put in
  // place: the earlier output stays.
  if (std::string why = WhyNoTracing(); !why.empty()) SKIP_OR_FAIL(why);
  const Bytes input = Uniform(1024, 1024, 0xA5);  // 128 KiB: two full reads and more
  const Bytes earlier = Hex("01 02 03");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 100), 0); }},
      {"rewritten in place",
       [](const std::string& path) {
         int fd = open(path.c_str(), O_WRONLY);
         ASSERT_NE(fd, -1);
         uint8_t rows[4096];
         std::memset(rows, 0x0F, sizeof rows);
         ASSERT_EQ(pwrite(fd, rows, sizeof rows, 100000), ssize_t(sizeof rows));
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(Path("pic.bmp"), input);
    WriteBytes(Path("pic.gzn"), earlier);
    Child child = Start(dir_, Command(Traced({"-y", "-P", "pic.bmp", "-e", "trace=read", "-e",
                                              "inject=read:delay_exit=150000"}),
                                      {"pic.bmp"}),
                        NoCoreDumps());
    ASSERT_GT(child.pid, 0);
    // strace prints a held read before holding it: the input has delivered
    // its first 64 KiB, and the rest is still to be read.
    bool held = AwaitErrorLine(&child, [](const std::string& line) {
      return line.find("pic.bmp>") != std::string::npos &&
             line.find("= 65536 (DELAYED)") != std::string::npos;
    });
    if (held) c.change(Path("pic.bmp"));
    Ended ended = Finish(&child);
    ASSERT_TRUE(held) << ended.err;
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "pic.bmp\n");
    EXPECT_EQ(ReadBytes(Path("pic.gzn")), earlier);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"pic.bmp", "pic.gzn"}));
  }
  // Left alone, the same input converts: the test's holding changed nothing.
  WriteBytes(Path("pic.bmp"), input);
  RunOptions options;
  options.wrapper =
      Traced({"-o", "/dev/null", "-P", "pic.bmp", "-e", "inject=read:delay_exit=150000"});
  EXPECT_EQ(RunGrizzen(dir_, {"pic.bmp"}, options).status, 0);
  EXPECT_EQ(ReadBytes(Path("pic.gzn")).size(), 70u + 256u * 1024u);
}

TEST_F(OutputsTest, AFolderSwappedForALinkMidScanIsNotFollowed) {
  // The scan lists top/ and is held right after; meanwhile top/sub is moved
  // out of the tree and a link to a folder outside takes its name. The scan
  // neither enters the link nor reaches the moved folder: nothing outside
  // top/ is converted or written.
  if (std::string why = WhyNoTracing(); !why.empty()) SKIP_OR_FAIL(why);
  Folder("top");
  Folder("top/sub");
  WriteBytes(Path("top/sub/x.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  Folder("outside");
  Folder("outside/deeper");
  WriteBytes(Path("outside/y.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  WriteBytes(Path("outside/deeper/z.bmp"), Monochrome(8, 1, "A5 00 00 00"));
  Child child = Start(Path("top"), Command(Traced({"-P", ".", "-e", "trace=getdents64", "-e",
                                                   "inject=getdents64:delay_exit=300000:when=1"}),
                                           {}),
                      NoCoreDumps());
  ASSERT_GT(child.pid, 0);
  bool held = AwaitErrorLine(&child, [](const std::string& line) {
    return line.find("getdents64(") != std::string::npos &&
           line.find("(DELAYED)") != std::string::npos;
  });
  if (held) {
    EXPECT_EQ(rename(Path("top/sub").c_str(), Path("parked").c_str()), 0);
    EXPECT_EQ(symlink("../outside", Path("top/sub").c_str()), 0);
  }
  Ended ended = Finish(&child);
  ASSERT_TRUE(held) << ended.err;
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "");
  EXPECT_EQ(Tree(), (std::vector<std::string>{"outside/", "outside/deeper/", "outside/deeper/z.bmp",
                                              "outside/y.bmp", "parked/", "parked/x.bmp", "top/",
                                              "top/sub"}));

  // Held the same way but left alone, the scan does enter top/sub.
  ASSERT_EQ(unlink(Path("top/sub").c_str()), 0);
  ASSERT_EQ(rename(Path("parked").c_str(), Path("top/sub").c_str()), 0);
  RunOptions options;
  options.wrapper =
      Traced({"-o", "/dev/null", "-P", ".", "-e", "inject=getdents64:delay_exit=300000:when=1"});
  RunResult run = RunGrizzen(Path("top"), {}, options);
  EXPECT_EQ(run.out, "./sub/x.bmp\n");
  EXPECT_TRUE(Exists(Path("top/sub/x.gzn")));
}

TEST_F(OutputsTest, OutputsTakeTheInputsReadAndWritePermissions) {
  // The input's read and write bits, less the umask; never execute, set-id
  // or sticky bits. Each output replaces an earlier one of mode 0644.
  struct Case {
    mode_t input;
    const char* umask;
    mode_t output;
  } cases[] = {
      {0600, "022", 0600}, {0666, "022", 0644},  {0644, "077", 0600},
      {0755, "022", 0644}, {07777, "000", 0666}, {0444, "022", 0444},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input " + std::to_string(c.input) + " (octal " +
                 [&] {
                   char text[8];
                   std::snprintf(text, sizeof text, "%o", unsigned(c.input));
                   return std::string(text);
                 }() +
                 "), umask " + c.umask);
    WriteBytes(Path("pic.bmp"), Monochrome(8, 1, "A5 00 00 00"));
    ASSERT_EQ(chmod(Path("pic.bmp").c_str(), c.input), 0);
    WriteBytes(Path("pic.gzn"), Hex("01 02 03"));
    ASSERT_EQ(chmod(Path("pic.gzn").c_str(), 0644), 0);
    RunOptions options;
    options.wrapper = {"sh", "-c", std::string("umask ") + c.umask + " && exec \"$@\"", "sh"};
    RunResult run = RunGrizzen(dir_, {"pic.bmp"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadBytes(Path("pic.gzn")).size(), 74u);
    EXPECT_EQ(ModeOf(Path("pic.gzn")) & 07777, c.output);
    unlink(Path("pic.bmp").c_str());
  }
}

TEST_F(OutputsTest, OutputsTakeTheInputsGroupOrNoGroupPermissions) {
  // Runs as uid 65534 with primary group 65534 convert inputs of group 5000
  // (or 65534). Where the run is also a member of group 5000, the output
  // gets that group and the input's group permissions, less the umask; where
  // it is not, the output keeps the run's group and gets no group
  // permissions at all, so that members of group 65534 never read what the
  // input did not let them read. Both with unnamed temporary files and,
  // without /proc, with named ones; each as a new output and replacing an
  // earlier one.
  const std::vector<std::string> member = GroupMember();
  std::vector<std::string> noProc;
  RequireGroupRuns(&noProc);
  if (IsSkipped() || HasFatalFailure()) return;

  struct Case {
    const char* what;
    bool member;  // of group 5000
    gid_t inputGroup;
    mode_t input;
    const char* umask;
    gid_t outputGroup;
    mode_t output;
  } cases[] = {
      {"member", true, 5000, 0640, "022", 5000, 0640},
      {"member, umask 027", true, 5000, 0660, "027", 5000, 0640},
      {"member, no group permissions", true, 5000, 0604, "022", 5000, 0604},
      {"not a member", false, 5000, 0640, "022", 65534, 0600},
      {"not a member, readable by others", false, 5000, 0664, "002", 65534, 0604},
      {"the run's own group", false, 65534, 0660, "002", 65534, 0660},
  };
  const Bytes input = Monochrome(8, 1, "A5 00 00 00");
  for (bool named : {false, true}) {
    for (bool replacing : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary file" : "") +
                     (replacing ? ", replacing an earlier output" : ""));
        WriteBytes(Path("pic.bmp"), input);
        ASSERT_EQ(chown(Path("pic.bmp").c_str(), 65534, c.inputGroup), 0);
        ASSERT_EQ(chmod(Path("pic.bmp").c_str(), c.input), 0);
        unlink(Path("pic.gzn").c_str());
        if (replacing) {
          WriteBytes(Path("pic.gzn"), Hex("01 02 03"));
          ASSERT_EQ(chown(Path("pic.gzn").c_str(), 65534, 65534), 0);
          ASSERT_EQ(chmod(Path("pic.gzn").c_str(), 0666), 0);
        }
        RunOptions options;
        options.wrapper = {"sh", "-c", std::string("umask ") + c.umask + " && exec \"$@\"", "sh"};
        if (named) options.wrapper.insert(options.wrapper.end(), noProc.begin(), noProc.end());
        const std::vector<std::string>& drop = c.member ? member : kDropPrivileges;
        options.wrapper.insert(options.wrapper.end(), drop.begin(), drop.end());
        RunResult run = RunGrizzen(dir_, {"pic.bmp"}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(ReadBytes(Path("pic.gzn")).size(), 74u);
        struct stat status;
        ASSERT_EQ(lstat(Path("pic.gzn").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, c.outputGroup);
        EXPECT_EQ(status.st_mode & 07777, c.output);
        EXPECT_EQ(Tree(), (std::vector<std::string>{"pic.bmp", "pic.gzn"}));
        RemoveLeftovers();
      }
    }
  }
}

TEST_F(OutputsTest, ANamedTemporaryFileHasTheInputsGroupBeforeItsFirstByte) {
  // Without /proc the output is written to a named temporary file, which
  // anyone may look at while it is written. It must never be open to the
  // run's own group when the input was not: once any byte is in it, it
  // already has the group and permissions the output will have. A run as
  // uid 65534 (primary group 65534) converts an input of group 5000, mode
  // 0640, as a member of group 5000 and as a non-member, and the test looks
  // at the temporary file as often as it can.
  const std::vector<std::string> member = GroupMember();
  std::vector<std::string> noProc;
  RequireGroupRuns(&noProc);
  if (IsSkipped() || HasFatalFailure()) return;

  WriteBytes(Path("big.bmp"), Uniform(16384, 2048, 0xA5));  // 4 MiB, an output of 8 MiB
  ASSERT_EQ(chown(Path("big.bmp").c_str(), 65534, 5000), 0);
  ASSERT_EQ(chmod(Path("big.bmp").c_str(), 0640), 0);
  struct Case {
    const char* what;
    const std::vector<std::string>& drop;
    gid_t group;
    mode_t mode;
  } cases[] = {{"member", member, 5000, 0640}, {"not a member", kDropPrivileges, 65534, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> wrapper = {"sh", "-c", "umask 022 && exec \"$@\"", "sh"};
    wrapper.insert(wrapper.end(), noProc.begin(), noProc.end());
    wrapper.insert(wrapper.end(), c.drop.begin(), c.drop.end());
    // Looks at a temporary file that holds bytes; on a fast machine a run
    // may be over before one is seen: then again.
    int looks = 0;
    int wrong = 0;
    std::string firstWrong;
    for (int attempt = 0; attempt < 10 && looks == 0; ++attempt) {
      unlink(Path("big.gzn").c_str());
      Child child = Start(dir_, Command(wrapper, {"big.bmp"}), NoCoreDumps());
      ASSERT_GT(child.pid, 0);
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0) {
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        DIR* dir = opendir(dir_.c_str());
        if (dir == nullptr) continue;
        while (const struct dirent* entry = readdir(dir)) {
          struct stat status;
          if (!StartsWith(entry->d_name, ".grizzen-") ||
              fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
              status.st_size == 0) {
            continue;
          }
          ++looks;
          if (status.st_gid != c.group || (status.st_mode & 07777) != c.mode) {
            if (wrong++ == 0) {
              char seen[64];
              std::snprintf(seen, sizeof seen, "group %u, mode %o, with %lld bytes in it",
                            unsigned(status.st_gid), unsigned(status.st_mode & 07777),
                            static_cast<long long>(status.st_size));
              firstWrong = seen;
            }
          }
        }
        closedir(dir);
      }
      Ended ended = Finish(&child);
      EXPECT_EQ(ended.status, 0);
    }
    EXPECT_GT(looks, 0) << "no temporary file with bytes in it was seen in ten runs";
    EXPECT_EQ(wrong, 0) << "of " << looks << " looks; the first found " << firstWrong;
    struct stat status;
    ASSERT_EQ(lstat(Path("big.gzn").c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, c.group);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"big.bmp", "big.gzn"}));
  }
}

TEST_F(OutputsTest, WithoutProcOutputsAreStillWholeAndNothingIsLeft) {
  // Without /proc the run writes a named hidden temporary file. Conversions
  // still succeed, for root and for another user. Every signal whose default
  // action ends the process removes the temporary file before it ends the
  // run, and keeps the earlier output. SIGXFSZ is ignored for the whole run
  // (so that the file size limit fails a write instead of ending the run),
  // and so is a signal the run was started with ignored: runs sent those
  // finish. An output past the file size limit is given up, and the run goes
  // on to the next file.
  std::vector<std::string> noProc = WithoutProc();
  RequireWithoutProc(noProc);
  if (IsSkipped() || HasFatalFailure()) return;
  std::vector<std::vector<std::string>> wrappers = {noProc};
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    std::vector<std::string> noProcDropped = noProc;
    noProcDropped.insert(noProcDropped.end(), kDropPrivileges.begin(), kDropPrivileges.end());
    if (!RunsUnder(dir_, noProcDropped)) {
      SKIP_OR_FAIL("the built binary cannot be run as uid 65534 here");
    }
    wrappers.push_back(noProcDropped);
  }
  const Bytes big = Uniform(16384, 2048, 0xA5);  // 4 MiB
  const Bytes small = Monochrome(8, 1, "A5 00 00 00");
  const Bytes earlier = Hex("01 02 03");
  WriteBytes(Path("big.bmp"), big);
  ASSERT_EQ(chmod(Path("big.bmp").c_str(), 0604), 0);
  ASSERT_EQ(RunGrizzen(dir_, {"big.bmp"}).status, 0);
  const Bytes converted = ReadBytes(Path("big.gzn"));
  ASSERT_EQ(converted.size(), 70u + 2048u * 4096u);

  // What is sent, and what the run started with ignored.
  struct SignalCase {
    int number;
    const char* ignoredAtStart;  // a trap of the shell, or nullptr
    bool ends;
  };
  std::vector<SignalCase> signalCases;
  for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
                     SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM,
                     SIGPROF, SIGIO, SIGPWR, SIGSYS, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX - 1,
                     SIGRTMAX}) {
    signalCases.push_back({number, nullptr, true});
  }
  signalCases.push_back({SIGXFSZ, nullptr, false});
  signalCases.push_back({SIGHUP, "HUP", false});  // as nohup starts a program
  signalCases.push_back({SIGUSR1, "USR1", false});
  // A cross-built binary runs under qemu's user-mode emulator, which cannot
  // pass every signal on: SIGILL and SIGFPE sent while translated code runs
  // crash the emulator itself, and the highest real-time signals have no
  // host signal to travel by, so that kill() refuses them. Those are left
  // out there, and named.
  const bool emulated = !GrizzenWrapper().empty();
  std::set<std::string> leftOut;
  if (emulated) {
    for (int number : {SIGILL, SIGFPE}) {
      leftOut.insert(strsignal(number));
      signalCases.erase(std::remove_if(signalCases.begin(), signalCases.end(),
                                       [&](const SignalCase& c) { return c.number == number; }),
                        signalCases.end());
    }
  }

  for (const auto& wrapper : wrappers) {
    SCOPED_TRACE(wrapper.size() == noProc.size() ? "as this user" : "as another user");
    // Finished: the whole output, with the input's permissions.
    WriteBytes(Path("big.gzn"), earlier);
    ASSERT_EQ(chmod(Path("big.gzn").c_str(), 0666), 0);
    RunOptions options;
    options.wrapper = {"sh", "-c", "umask 022 && exec \"$@\"", "sh"};
    options.wrapper.insert(options.wrapper.end(), wrapper.begin(), wrapper.end());
    RunResult run = RunGrizzen(dir_, {"big.bmp"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "big.bmp\n");
    EXPECT_TRUE(ReadBytes(Path("big.gzn")) == converted);
    EXPECT_EQ(ModeOf(Path("big.gzn")) & 07777, 0604u);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"big.bmp", "big.gzn"}));

    // Sent a signal once its temporary file is there. On a busy machine a
    // run may finish before the file is seen: then again.
    for (const SignalCase& c : signalCases) {
      SCOPED_TRACE(std::string(strsignal(c.number)) + " (" + std::to_string(c.number) + ")" +
                   (c.ignoredAtStart != nullptr ? ", ignored at the start" : ""));
      std::vector<std::string> command;
      if (c.ignoredAtStart != nullptr) {
        command = {"sh", "-c", std::string("trap '' ") + c.ignoredAtStart + " && exec \"$@\"",
                   "sh"};
      }
      command.insert(command.end(), wrapper.begin(), wrapper.end());
      bool named = false;
      for (int attempt = 0; attempt < 10 && !named; ++attempt) {
        WriteBytes(Path("big.gzn"), earlier);
        Child child = Start(dir_, Command(command, {"big.bmp"}), NoCoreDumps());
        ASSERT_GT(child.pid, 0);
        named = AwaitEntry(child, dir_, ".grizzen-");
        bool sent = named && kill(child.pid, c.number) == 0;
        if (named && !sent) kill(child.pid, SIGKILL);
        Ended ended = Finish(&child);
        if (!named) continue;
        if (!sent) {
          if (!emulated) ADD_FAILURE() << "kill() refused the signal";
          leftOut.insert(strsignal(c.number));
          RemoveLeftovers();  // of the run ended by SIGKILL
          break;
        }
        if (c.ends) {
          // The signal may land after the output took its name, as the run
          // ends: then the new output is whole. Never anything between.
          EXPECT_EQ(ended.signal, c.number);
          Bytes now = ReadBytes(Path("big.gzn"));
          EXPECT_TRUE(now == earlier || now == converted);
        } else {
          EXPECT_EQ(ended.status, 0);
          EXPECT_TRUE(ReadBytes(Path("big.gzn")) == converted);
        }
        EXPECT_EQ(Tree(), (std::vector<std::string>{"big.bmp", "big.gzn"}));
        RemoveLeftovers();
      }
      EXPECT_TRUE(named) << "no named temporary file was seen in ten runs";
    }

    // A file size limit of the shell (1 MiB here), with SIGXFSZ at its
    // default: the large output is given up and its temporary file removed,
    // and the small one after it is made.
    WriteBytes(Path("big.gzn"), earlier);
    WriteBytes(Path("small.bmp"), small);
    std::vector<std::string> limited = {"sh", "-c", "ulimit -f 2048 && exec \"$@\"", "sh"};
    limited.insert(limited.end(), wrapper.begin(), wrapper.end());
    Child child = Start(dir_, Command(limited, {"big.bmp", "small.bmp"}), NoCoreDumps());
    ASSERT_GT(child.pid, 0);
    Ended ended = Finish(&child);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "big.bmp\nsmall.bmp\n");
    EXPECT_EQ(ReadBytes(Path("big.gzn")), earlier);
    EXPECT_EQ(ReadBytes(Path("small.gzn")).size(), 74u);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"big.bmp", "big.gzn", "small.bmp", "small.gzn"}));
    RemoveLeftovers();
    unlink(Path("small.bmp").c_str());
    unlink(Path("small.gzn").c_str());
  }
  std::string names;
  for (const std::string& name : leftOut) names += (names.empty() ? "" : ", ") + name;
  if (!names.empty()) std::printf("signals left out under the emulator: %s\n", names.c_str());
}

}  // namespace
