// The walk of a tree, run in this process over the POSIX layer with a
// visitor that records what it is given, and that can change the tree
// while the walk is under way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/scan.h"
#include "support/support.h"

namespace {

// What a walk handed to its visitor.
struct Seen {
  bool readContents = true;           // open each file and keep its first bytes
  std::vector<std::string> files;     // paths, in the order visited
  std::vector<std::string> contents;  // what each file held, read through its folder
  std::vector<std::string> unlisted;
  std::function<void(const std::string&)> onFile;  // run after each file
};

void RecordFile(void* context, PlatformFolder* folder, const char* name, const char* path) {
  auto* seen = static_cast<Seen*>(context);
  seen->files.push_back(path);
  if (seen->readContents) {
    std::string content = "(unreadable)";
    PlatformFile* file = PlatformOpenForReading(folder, name);
    if (file != nullptr) {
      char buffer[16];
      size_t delivered = 0;
      if (PlatformRead(file, buffer, sizeof buffer, &delivered)) content.assign(buffer, delivered);
      PlatformClose(file);
    }
    seen->contents.push_back(content);
  }
  if (seen->onFile) seen->onFile(path);
}

void RecordUnlisted(void* context, const char* path, const PlatformStatus&) {
  static_cast<Seen*>(context)->unlisted.push_back(path);
}

int Walk(const std::string& directory, Seen* seen) {
  ScanVisitor visitor = {RecordFile, RecordUnlisted, seen};
  return ScanTree(directory.c_str(), &visitor);
}

// The entries of a folder in the order its listing delivers them, "." and
// ".." left out.
std::vector<std::string> ListingOrder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

class WalkTest : public TempDirTest {};

TEST_F(WalkTest, FoldersThatCannotBeEnteredOrListedAreReported) {
  Seen missing;
  EXPECT_EQ(Walk(Path("missing"), &missing), -1);
  EXPECT_EQ(missing.unlisted, std::vector<std::string>{Path("missing")});
  EXPECT_TRUE(missing.files.empty());

  // Two folders; while the file of the one listed first is visited, the
  // other, already listed, is removed before the walk gets to it.
  for (const char* name : {"p", "q"}) {
    MakeFolder(Path(name));
    WriteText(Path(name) + "/f.bmp", "in");
  }
  std::vector<std::string> order = ListingOrder(dir_);
  ASSERT_EQ(order.size(), 2u);
  std::string first = dir_ + "/" + order[0];
  std::string second = dir_ + "/" + order[1];
  Seen seen;
  seen.onFile = [&](const std::string& path) {
    if (path != first + "/f.bmp") return;
    ASSERT_EQ(unlink((second + "/f.bmp").c_str()), 0);
    ASSERT_EQ(rmdir(second.c_str()), 0);
  };
  EXPECT_EQ(Walk(dir_, &seen), 0);
  EXPECT_EQ(seen.files, std::vector<std::string>{first + "/f.bmp"});
  EXPECT_EQ(seen.unlisted, std::vector<std::string>{second});
}

// A new folder start and a chain of folders l1/l2/... below it, each
// holding files f0.bmp to f9.bmp and a folder "side" with one more; returns
// the paths of the chain's folders, start first.
std::vector<std::string> MakeChain(const std::string& start, int levels) {
  MakeFolder(start);
  std::vector<std::string> folders = {start};
  for (int level = 1; level <= levels; ++level) {
    std::string folder = folders.back() + "/l" + std::to_string(level);
    MakeFolder(folder);
    MakeFolder(folder + "/side");
    WriteText(folder + "/side/s.bmp", "in");
    for (int i = 0; i < 10; ++i) WriteText(folder + "/f" + std::to_string(i) + ".bmp", "in");
    folders.push_back(folder);
  }
  return folders;
}

// Lowers the descriptor limit so that only spare more descriptors can be
// opened, runs body, and puts the limit back.
void WithSpareDescriptors(int spare, const std::function<void()>& body) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The limit is one more than the highest descriptor that can be opened;
  // lower descriptors that are free count as well.
  rlim_t limit = 0;
  for (int free = 0; free < spare; ++limit) {
    if (fcntl(int(limit), F_GETFD) == -1) ++free;
  }
  struct rlimit tight = {limit, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  body();
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(WalkTest, AWalkShortOfDescriptorsVisitsWhatAFreeOneVisits) {
  // Far deeper than the walk keeps descriptors for; with five spare, every
  // open of a folder or listing below the first few levels fails until the
  // walk gives up descriptors of its own.
  MakeChain(Path("tree"), 30);
  Seen free;
  free.readContents = false;
  ASSERT_EQ(Walk(Path("tree"), &free), 0);
  ASSERT_EQ(free.files.size(), 30u * 11);

  Seen tight;
  tight.readContents = false;
  int result = -2;
  WithSpareDescriptors(5, [&] { result = Walk(Path("tree"), &tight); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(tight.files, free.files);
  EXPECT_TRUE(tight.unlisted.empty());
}

// While the walk is at the bottom of a deep chain, a folder it has given
// the descriptor of is cut off from its subfolder: the subfolder is moved
// out of the tree, into a folder whose files have the names of the cut
// folder's. Coming back, ".." of the subfolder leads there, which is not
// the folder the walk left: it must find its way back from the start by
// name, or give up the rest of that folder, and never read a file outside.
TEST_F(WalkTest, AGivenUpFolderIsTakenBackOnlyAsTheSameFolder) {
  struct Case {
    const char* what;
    bool replaceByLink;  // the cut folder itself is moved away, a link to outside in its place
  } cases[] = {
      {"the subfolder moved out", false},
      {"the folder replaced by a link", true},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string base = Path("run" + std::to_string(run++));
    MakeFolder(base);
    std::string outside = base + "/outside";
    MakeFolder(outside);
    for (int i = 0; i < 10; ++i) WriteText(outside + "/f" + std::to_string(i) + ".bmp", "out");
    MakeFolder(outside + "/side");
    WriteText(outside + "/side/s.bmp", "out");
    constexpr int kLevels = 16;
    std::vector<std::string> chain = MakeChain(base + "/tree", kLevels);

    // The cut folder: the shallowest one that lists files (or its folder
    // "side") after its subfolder of the chain, so that there is something
    // left to visit when the walk comes back to it.
    int cut = 0;
    std::vector<std::string> after;  // the files it lists after the subfolder
    for (int level = 1; level <= kLevels / 2 && cut == 0; ++level) {
      std::vector<std::string> order = ListingOrder(chain[level]);
      auto next = std::find(order.begin(), order.end(), "l" + std::to_string(level + 1));
      ASSERT_NE(next, order.end());
      for (auto it = next + 1; it != order.end(); ++it) {
        after.push_back(chain[level] + "/" + (*it == "side" ? "side/s.bmp" : *it));
      }
      if (!after.empty()) cut = level;
    }
    ASSERT_NE(cut, 0) << "no folder of the chain lists a file after its subfolder";

    std::vector<std::string> everyFile;
    for (int level = 1; level <= kLevels; ++level) {
      everyFile.push_back(chain[level] + "/side/s.bmp");
      for (int i = 0; i < 10; ++i) {
        everyFile.push_back(chain[level] + "/f" + std::to_string(i) + ".bmp");
      }
    }

    Seen seen;
    bool swapped = false;
    seen.onFile = [&](const std::string& path) {
      if (swapped || path.compare(0, chain[kLevels].size() + 1, chain[kLevels] + "/") != 0) return;
      swapped = true;
      std::string child = chain[cut + 1];
      ASSERT_EQ(rename(child.c_str(), (outside + "/l" + std::to_string(cut + 1)).c_str()), 0);
      if (c.replaceByLink) {
        ASSERT_EQ(rename(chain[cut].c_str(), (base + "/elsewhere").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), chain[cut].c_str()), 0);
      }
    };
    EXPECT_EQ(Walk(base + "/tree", &seen), 0);
    EXPECT_TRUE(swapped);

    EXPECT_EQ(std::count(seen.contents.begin(), seen.contents.end(), "in"),
              long(seen.contents.size()))
        << "a file outside the tree was visited";
    std::vector<std::string> expected = everyFile;
    if (c.replaceByLink) {
      // Its rest is given up, and said so.
      for (const std::string& file : after) {
        expected.erase(std::find(expected.begin(), expected.end(), file));
      }
      EXPECT_EQ(seen.unlisted, std::vector<std::string>{chain[cut]});
    } else {
      // Found again from the start, name by name: nothing is lost.
      EXPECT_TRUE(seen.unlisted.empty());
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> visited = seen.files;
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, expected);
  }
}

}  // namespace
