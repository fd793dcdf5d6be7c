// The POSIX layer: exclusive opens, refusals of everything that is not a
// regular file, reads at end of file, outputs that reach their name whole or
// not at all and only where they belong, and folders entered by handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/support.h"

namespace {

class PlatformTest : public TempDirTest {
 protected:
  // SetUp runs the base class first so that dir_ exists before the handle is opened. A failed
  // assertion here ends SetUp, and gtest then skips the test body.
  void SetUp() override {
    TempDirTest::SetUp();
    folder_ = PlatformOpenFolder(dir_.c_str());
    ASSERT_NE(folder_, nullptr);
  }
  // The folder handle is closed first, and only then does the base class finish its own teardown.
  void TearDown() override {
    PlatformCloseFolder(folder_);
    TempDirTest::TearDown();
  }
  // Writes bytes as the output called name, made from input, and puts it in
  // place; the commit's result.
  bool WriteOutput(const char* name, PlatformFile* input, const Bytes& bytes) {
    // A refused create returns false before anything is written, so callers cannot tell it from a
    // failed commit. A failed write is recorded as a test failure, but the commit still runs and
    // its result is returned.
    PlatformFile* output = PlatformCreateOutput(folder_, name, input);
    if (output == nullptr) return false;
    EXPECT_TRUE(PlatformWrite(output, bytes.data(), bytes.size()));
    return PlatformCommitOutput(output);
  }
  PlatformFolder* folder_ = nullptr;
};

// The two byte strings differ in length and content, so reading a file back shows which one it
// holds.
const Bytes kInput = Hex("42 4D 01 02 03");
const Bytes kOutput = Hex("42 4D 46 00");

// The same file is reached under three names: its own, a hard link and a symbolic link. While one
// handle is open, each name must be refused, for reading and as an output.
TEST_F(PlatformTest, AFileHeldOpenCannotBeOpenedAgainUnderAnyName) {
  WriteBytes(Path("pic.gzn"), kInput);
  ASSERT_EQ(link(Path("pic.gzn").c_str(), Path("hard.gzn").c_str()), 0);
  ASSERT_EQ(symlink("pic.gzn", Path("soft.gzn").c_str()), 0);

  PlatformFile* input = PlatformOpenForReading(folder_, "pic.gzn");
  ASSERT_NE(input, nullptr);
  for (const char* name : {"pic.gzn", "hard.gzn", "soft.gzn"}) {
    EXPECT_EQ(PlatformOpenForReading(folder_, name), nullptr) << name;
    // Nor can an output replace the input under any of its names.
    EXPECT_FALSE(WriteOutput(name, input, kOutput)) << name;
  }
  PlatformClose(input);
  EXPECT_EQ(ReadBytes(Path("pic.gzn")), kInput);
  // Sorted names of everything in the folder: no name was added, so no leftover output was made.
  EXPECT_EQ(Tree(), (std::vector<std::string>{"hard.gzn", "pic.gzn", "soft.gzn"}));

  // Once closed, the file can be opened again.
  PlatformFile* again = PlatformOpenForReading(folder_, "soft.gzn");
  // The open through the symbolic link succeeds once the first handle is closed. This shows the
  // earlier refusal came from the open handle, not from the link.
  ASSERT_NE(again, nullptr);
  PlatformClose(again);
}

// A plain open of a FIFO for reading waits for a writer. The test finishing at all shows the FIFO
// and the link to it were refused without waiting.
TEST_F(PlatformTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  ASSERT_EQ(mkdir(Path("dir.bmp").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo.bmp").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", Path("null.bmp").c_str()), 0);
  ASSERT_EQ(symlink("fifo.bmp", Path("fifolink.bmp").c_str()), 0);
  for (const char* name : {"dir.bmp", "fifo.bmp", "null.bmp", "fifolink.bmp", "missing.bmp"}) {
    EXPECT_EQ(PlatformOpenForReading(folder_, name), nullptr) << name;
  }
  // Opening a folder is refused for a FIFO and for a missing path.
  EXPECT_EQ(PlatformOpenFolder(Path("fifo.bmp").c_str()), nullptr);
  EXPECT_EQ(PlatformOpenFolder(Path("missing").c_str()), nullptr);
}

TEST_F(PlatformTest, ReadsAtEndOfFileDeliverWhatIsLeftAndKeepTheRest) {
  WriteBytes(Path("f"), Hex("01 02 03"));
  PlatformFile* file = PlatformOpenForReading(folder_, "f");
  ASSERT_NE(file, nullptr);
  // The buffer is prefilled with 9s and delivered with 99. A 3-byte read into 5 bytes must then
  // overwrite only the first three bytes and set delivered.
  uint8_t buffer[5] = {9, 9, 9, 9, 9};
  size_t delivered = 99;
  EXPECT_TRUE(PlatformRead(file, buffer, 5, &delivered));
  EXPECT_EQ(delivered, 3u);
  EXPECT_EQ(ToHex(Bytes(buffer, buffer + 5)), "01 02 03 09 09");
  // At end of file the read still reports success, with 0 bytes delivered.
  EXPECT_TRUE(PlatformRead(file, buffer, 5, &delivered));
  EXPECT_EQ(delivered, 0u);
  PlatformClose(file);
}

TEST_F(PlatformTest, AnOutputReachesItsNameOnlyWhenCommitted) {
  WriteBytes(Path("in.bmp"), kInput);
  WriteBytes(Path("in.gzn"), Hex("EE EE"));  // an earlier output
  PlatformFile* input = PlatformOpenForReading(folder_, "in.bmp");
  ASSERT_NE(input, nullptr);

  PlatformFile* output = PlatformCreateOutput(folder_, "in.gzn", input);
  ASSERT_NE(output, nullptr);
  ASSERT_TRUE(PlatformWrite(output, kOutput.data(), kOutput.size()));
  // The old in.gzn still holds EE EE after the write, so written bytes go elsewhere until commit.
  EXPECT_EQ(ReadBytes(Path("in.gzn")), Hex("EE EE"));  // untouched while written
  PlatformDiscardOutput(output);
  EXPECT_EQ(ReadBytes(Path("in.gzn")), Hex("EE EE"));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"in.bmp", "in.gzn"}));  // nothing left

  // The second attempt commits, replacing EE EE with kOutput under the same name.
  EXPECT_TRUE(WriteOutput("in.gzn", input, kOutput));
  PlatformClose(input);
  EXPECT_EQ(ReadBytes(Path("in.gzn")), kOutput);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"in.bmp", "in.gzn"}));
}

TEST_F(PlatformTest, RoomSetAsideIsNeverReadBack) {
  // Replacing an earlier output sets room aside for a large one; the file
  // still holds only what was written, whatever was announced.
  WriteBytes(Path("in.bmp"), kInput);
  WriteBytes(Path("in.gzn"), Hex("EE EE"));
  PlatformFile* input = PlatformOpenForReading(folder_, "in.bmp");
  ASSERT_NE(input, nullptr);
  PlatformFile* output = PlatformCreateOutput(folder_, "in.gzn", input);
  ASSERT_NE(output, nullptr);
  // 8ull << 20 is 8 × 1,048,576 = 8,388,608 bytes announced, yet only 4 are written and only 4 are
  // read back.
  PlatformReserve(output, 8ull << 20);
  ASSERT_TRUE(PlatformWrite(output, kOutput.data(), kOutput.size()));
  EXPECT_TRUE(PlatformCommitOutput(output));
  PlatformClose(input);
  EXPECT_EQ(ReadBytes(Path("in.gzn")), kOutput);
}

TEST_F(PlatformTest, AWriteThatDoesNotFitFailsAndLeavesNothing) {
  // A file size limit stands in for a full disk: the write fails (EFBIG).
  WriteBytes(Path("in.bmp"), kInput);
  PlatformFile* input = PlatformOpenForReading(folder_, "in.bmp");
  ASSERT_NE(input, nullptr);
  PlatformFile* output = PlatformCreateOutput(folder_, "in.gzn", input);
  ASSERT_NE(output, nullptr);
  // Each write is 64 bytes under a limit of 100. The first brings the file to 64 and succeeds; the
  // second would reach 128 and must fail.
  Bytes data(64, 0xAB);
  bool first = false;
  bool second = true;
  WithFileSizeLimit(100, [&] {
    first = PlatformWrite(output, data.data(), data.size());
    second = PlatformWrite(output, data.data(), data.size());
  });
  // Discarding after the failed write must remove the partial output, leaving only in.bmp in the
  // tree.
  PlatformDiscardOutput(output);
  PlatformClose(input);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(Tree(), (std::vector<std::string>{"in.bmp"}));
}

TEST_F(PlatformTest, LinksAtTheOutputNameAreReplacedNeverWrittenThrough) {
  WriteBytes(Path("in.bmp"), kInput);
  WriteBytes(Path("victim.txt"), Hex("56 56"));
  WriteBytes(Path("other.bmp"), Hex("4F 4F"));
  ASSERT_EQ(symlink("victim.txt", Path("soft.gzn").c_str()), 0);
  ASSERT_EQ(symlink("missing", Path("dangling.gzn").c_str()), 0);
  ASSERT_EQ(link(Path("other.bmp").c_str(), Path("hard.gzn").c_str()), 0);
  PlatformFile* input = PlatformOpenForReading(folder_, "in.bmp");
  ASSERT_NE(input, nullptr);
  // Three names are tried: a symbolic link to victim.txt, a dangling link, and a hard link to
  // other.bmp. After each commit, lstat must see a regular file with one link, so the link itself
  // was replaced.
  for (const char* name : {"soft.gzn", "dangling.gzn", "hard.gzn"}) {
    EXPECT_TRUE(WriteOutput(name, input, kOutput)) << name;
    struct stat status;
    ASSERT_EQ(lstat(Path(name).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
    EXPECT_EQ(status.st_nlink, 1u) << name;
    EXPECT_EQ(ReadBytes(Path(name)), kOutput) << name;
  }
  PlatformClose(input);
  // The link targets keep their bytes, and the dangling link's target was never created.
  EXPECT_EQ(ReadBytes(Path("victim.txt")), Hex("56 56"));
  EXPECT_EQ(ReadBytes(Path("other.bmp")), Hex("4F 4F"));
  EXPECT_FALSE(Exists(Path("missing")));
}

TEST_F(PlatformTest, AFolderOrSpecialFileAtTheOutputNameRefusesTheOutput) {
  WriteBytes(Path("in.bmp"), kInput);
  ASSERT_EQ(mkdir(Path("dir.gzn").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo.gzn").c_str(), 0644), 0);
  PlatformFile* input = PlatformOpenForReading(folder_, "in.bmp");
  ASSERT_NE(input, nullptr);
  // A folder or a FIFO at the output name makes WriteOutput return false. The lines after this
  // loop check that both entries are left as they were.
  for (const char* name : {"dir.gzn", "fifo.gzn"}) {
    EXPECT_FALSE(WriteOutput(name, input, kOutput)) << name;
  }
  PlatformClose(input);
  struct stat status;
  ASSERT_EQ(lstat(Path("dir.gzn").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  ASSERT_EQ(lstat(Path("fifo.gzn").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  // Tree marks folders with a trailing slash.
  EXPECT_EQ(Tree(), (std::vector<std::string>{"dir.gzn/", "fifo.gzn", "in.bmp"}));
}

// Each change hits in.bmp after the output is written and before it is committed. The commit must
// then fail and leave the earlier in.gzn as it was.
TEST_F(PlatformTest, AnInputChangedWhileReadGivesNoOutput) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
  } cases[] = {
      {"truncated", [](const std::string& path) { ASSERT_EQ(truncate(path.c_str(), 2), 0); }},
      {"rewritten, same size",
       [](const std::string& path) {
         // Writing "XY" over the first 2 of 5 bytes keeps the size, so only content and time show
         // the change.
         int fd = open(path.c_str(), O_WRONLY);
         ASSERT_NE(fd, -1);
         // A later modification time, whatever the clock's resolution.
         struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         ASSERT_EQ(write(fd, "XY", 2), 2);
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    // Both files are written anew for each case, so the second case starts from the same state as
    // the first.
    WriteBytes(Path("in.bmp"), kInput);
    WriteBytes(Path("in.gzn"), Hex("EE EE"));
    PlatformFile* input = PlatformOpenForReading(folder_, "in.bmp");
    ASSERT_NE(input, nullptr);
    PlatformFile* output = PlatformCreateOutput(folder_, "in.gzn", input);
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(PlatformWrite(output, kOutput.data(), kOutput.size()));
    c.change(Path("in.bmp"));
    EXPECT_FALSE(PlatformCommitOutput(output)) << c.what;
    PlatformClose(input);
    EXPECT_EQ(ReadBytes(Path("in.gzn")), Hex("EE EE")) << c.what;
    EXPECT_EQ(Tree(), (std::vector<std::string>{"in.bmp", "in.gzn"})) << c.what;
  }
}

TEST_F(PlatformTest, OutputsTakeTheInputsReadAndWritePermissions) {
  // A umask of 022 is set so the results do not depend on the caller's umask. The old mask is put
  // back after the loop.
  mode_t mask = umask(022);
  struct Case {
    mode_t input;
    mode_t output;
  } cases[] = {{0600, 0600}, {0644, 0644}, {0666, 0644}, {0755, 0644}, {04640, 0640}, {0400, 0400}};
  for (const Case& c : cases) {
    WriteBytes(Path("in.bmp"), kInput);
    ASSERT_EQ(chmod(Path("in.bmp").c_str(), c.input), 0);
    PlatformFile* input = PlatformOpenForReading(folder_, "in.bmp");
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(WriteOutput("in.gzn", input, kOutput));
    PlatformClose(input);
    struct stat status;
    ASSERT_EQ(stat(Path("in.gzn").c_str(), &status), 0);
    // Masking with 07777 keeps permission and special bits and drops the file type bits.
    EXPECT_EQ(status.st_mode & 07777, c.output) << std::oct << c.input;
    // Unlinking lets the next case write in.bmp as a new file, rather than into one whose mode,
    // such as 0400, may forbid writing.
    unlink(Path("in.bmp").c_str());
  }
  umask(mask);
}

TEST_F(PlatformTest, ListingsClassEntriesAndNeverFollowDirectoryLinks) {
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  WriteBytes(Path("file.bmp"), Hex("00"));
  // The entries made here are: a link to a folder, a link to a file, a dangling link, and "loop",
  // which points at the folder itself.
  ASSERT_EQ(symlink("sub", Path("dirlink.bmp").c_str()), 0);
  ASSERT_EQ(symlink("file.bmp", Path("filelink.bmp").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("dangling.bmp").c_str()), 0);
  ASSERT_EQ(symlink(".", Path("loop").c_str()), 0);

  std::map<std::string, PlatformEntryKind> seen;
  PlatformListing* listing = PlatformOpenListing(folder_);
  ASSERT_NE(listing, nullptr);
  PlatformEntry entry;
  while (PlatformNextEntry(listing, &entry)) seen[entry.name] = entry.kind;
  PlatformCloseListing(listing);

  // Links to files and dangling links are classed as files. Links to folders, "loop" among them,
  // get their own kind. "." and ".." are listed as folders.
  std::map<std::string, PlatformEntryKind> expected = {
      {".", kEntryFolder},           {"..", kEntryFolder},
      {"sub", kEntryFolder},         {"file.bmp", kEntryFile},
      {"dirlink.bmp", kEntryFolderLink}, {"filelink.bmp", kEntryFile},
      {"dangling.bmp", kEntryFile},     {"loop", kEntryFolderLink},
  };
  EXPECT_EQ(seen, expected);

  // Subfolders open by name, never through a link.
  PlatformFolder* sub = PlatformOpenSubfolder(folder_, "sub");
  ASSERT_NE(sub, nullptr);
  PlatformCloseFolder(sub);
  for (const char* name : {"dirlink.bmp", "loop", "file.bmp", "missing"}) {
    EXPECT_EQ(PlatformOpenSubfolder(folder_, name), nullptr) << name;
  }
}

}  // namespace
