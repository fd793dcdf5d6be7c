#include "scan/scan.h"

#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "convert/convert.h"
#include "platform/platform.h"

// How the walk keeps within a few system handles. Each level of the walk
// (the starting folder is level 0) has a folder and, while its entries are
// read, a listing: two handles on POSIX. Only the kHeldLevels deepest levels
// keep both. Going deeper, the walk gives up the level that falls out of
// that window: the rest of its listing is read into memory (names and kinds
// of the entries still to visit, in listing order), the listing is closed,
// and the folder is released (the platform keeps what identifies it). The
// starting folder keeps its handle throughout, as the anchor the walk can
// always come back from. When an open of a folder or a listing fails for
// want of a handle, the shallowest level that still holds one gives it up
// too, and the open is tried again.
//
// When the walk comes back to a released level, the level is regained
// through ".." of the subfolder being left, and taken only if it is the very
// folder released. Where that fails (the tree was rearranged meanwhile), it
// is regained from the nearest level that holds its handle, one recorded
// name at a time, each step again checked to be the folder released. Where
// that fails too, the rest of that folder is given up: the walk never goes
// on in a folder it did not enter itself.
//
// A tree whose folders lie fewer than kHeldLevels levels below the start is
// walked with exactly the calls it would take with every folder held:
// listings are streamed, never read ahead. Deeper, each return to a
// released level costs an open, a close and two status calls.

namespace {

constexpr char kInputSuffix[] = ".bmp";
constexpr size_t kInputSuffixLength = 4;
// Each level adds a separator and at least one character to the path of
// the one above it, so a walk has at most this many levels, the starting
// folder included.
constexpr int kMaxLevels = int(kMaxFolderPath / 2) + 1;
// The levels that keep their handles. With two handles each, the starting
// folder's, and one more while a level is regained, a walk holds at most
// 2 * 4 + 2 = 10 handles; a conversion (two or three more) and the three
// standard streams still have room under a limit of 24.
constexpr int kHeldLevels = 4;
// The most one remembered entry takes: its kind and its zero-terminated name.
constexpr size_t kMaxRestEntry = 1 + sizeof(PlatformEntry::name);

// The entries of a level still to visit, once its listing was given up:
// each a kind byte and the zero-terminated name, in listing order.
struct ScanRest {
  char* bytes;
  size_t size;      // bytes in use
  size_t capacity;  // bytes allocated
  size_t next;      // where the next entry to visit starts
};

struct ScanLevel {
  PlatformFolder* folder;
  PlatformListing* listing;  // null once the rest of it is in memory
  bool held;                 // whether the folder has its handle
  ScanRest rest;             // visited before whatever the listing still holds
  size_t pathLength;         // of this level's path: a prefix of the walk's path
};

struct ScanWalk {
  const ScanVisitor* visitor;
  PathBuffer path;  // the deepest level's path
  ScanLevel levels[kMaxLevels];
  int depth;  // the deepest level, the one being walked; -1 at the end
};

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool HasInputSuffix(const char* name) {
  size_t length = std::strlen(name);
  return length >= kInputSuffixLength &&
         std::memcmp(name + length - kInputSuffixLength, kInputSuffix, kInputSuffixLength) == 0;
}

// Whether the walk does anything with an entry: a folder is descended
// into even when its name ends in ".bmp", and one its name cannot lead
// into is reported. A link to a folder is passed over, so that a link cycle
// cannot loop.
bool WalkVisits(const PlatformEntry& entry) {
  if (entry.kind == kEntryFolder || entry.kind == kEntryUnnamable) {
    return !IsDotEntry(entry.name);
  }
  return entry.kind == kEntryFile && HasInputSuffix(entry.name);
}

void Unlisted(const ScanWalk* walk, const char* path, const PlatformStatus& status) {
  if (walk->visitor->unlisted != nullptr) {
    walk->visitor->unlisted(walk->visitor->context, path, status);
  }
}

// Makes room for one more entry of any length; false when memory is short.
bool ReserveRestEntry(ScanRest* rest) {
  if (rest->capacity - rest->size >= kMaxRestEntry) return true;
  size_t capacity = rest->capacity * 2 + kMaxRestEntry;
  char* bytes = static_cast<char*>(std::realloc(rest->bytes, capacity));
  if (bytes == nullptr) return false;
  rest->bytes = bytes;
  rest->capacity = capacity;
  return true;
}

// Appends an entry, for which ReserveRestEntry made room.
void KeepRestEntry(ScanRest* rest, const PlatformEntry& entry) {
  size_t length = std::strlen(entry.name);
  rest->bytes[rest->size] = char(entry.kind);
  std::memcpy(rest->bytes + rest->size + 1, entry.name, length + 1);
  rest->size += 1 + length + 1;
}

bool TakeRestEntry(ScanRest* rest, PlatformEntry* entry) {
  if (rest->next >= rest->size) return false;
  const char* name = rest->bytes + rest->next + 1;
  size_t length = std::strlen(name);
  entry->kind = PlatformEntryKind(rest->bytes[rest->next]);
  std::memcpy(entry->name, name, length + 1);
  rest->next += 1 + length + 1;
  return true;
}

void ForgetRest(ScanRest* rest) {
  std::free(rest->bytes);
  rest->bytes = nullptr;
  rest->size = 0;
  rest->capacity = 0;
  rest->next = 0;
}

// The next entry of a level: what was read ahead first, then the listing.
bool NextEntry(ScanLevel* level, PlatformEntry* entry) {
  if (TakeRestEntry(&level->rest, entry)) return true;
  return level->listing != nullptr && PlatformNextEntry(level->listing, entry);
}

// Reads what the level's listing still holds into memory and closes the
// listing. Every entry read is kept: when memory runs short, the listing
// stays open after the entries kept so far, and false is returned.
bool GiveUpListing(ScanLevel* level) {
  if (level->listing == nullptr) return true;
  PlatformEntry entry;
  for (;;) {
    if (!ReserveRestEntry(&level->rest)) return false;
    if (!PlatformNextEntry(level->listing, &entry)) break;
    if (WalkVisits(entry)) KeepRestEntry(&level->rest, entry);
  }
  PlatformCloseListing(level->listing);
  level->listing = nullptr;
  return true;
}

// Whether level index of the walk holds a handle it could give up. The
// starting folder keeps its own.
bool HoldsHandles(const ScanWalk* walk, int index) {
  const ScanLevel* level = &walk->levels[index];
  return level->listing != nullptr || (index > 0 && level->held);
}

// Gives up the handles of a level that is not being walked: its listing,
// then (but for the starting folder) its folder's handle. False when it
// could not give up anything.
bool ReleaseLevel(ScanWalk* walk, int index) {
  if (!HoldsHandles(walk, index)) return false;
  ScanLevel* level = &walk->levels[index];
  if (!GiveUpListing(level)) return false;
  if (index > 0 && level->held) {
    PlatformReleaseFolder(level->folder);
    level->held = false;
  }
  return true;
}

// Frees a handle for an open that failed for want of one: the shallowest
// level that holds one gives it up; the level being walked gives up its
// listing only, as its folder is where the open happens. False when nothing
// could be given up.
bool MakeRoom(ScanWalk* walk) {
  for (int index = 0; index < walk->depth; ++index) {
    if (ReleaseLevel(walk, index)) return true;
  }
  ScanLevel* current = &walk->levels[walk->depth];
  return current->listing != nullptr && GiveUpListing(current);
}

// Copies the name by which level index was entered (the last part of its
// path) into name.
void LevelName(const ScanWalk* walk, int index, char* name) {
  size_t start = walk->levels[index - 1].pathLength + 1;
  size_t length = walk->levels[index].pathLength - start;
  std::memcpy(name, walk->path.text + start, length);
  name[length] = '\0';
}

// Takes released level index back: through ".." of child (an open folder
// of the level below it, or null), else from the nearest level above that
// holds its handle, by the recorded names down to it. Every step must find
// the very folder that was released. Levels between are released again.
bool RegainLevel(ScanWalk* walk, int index, PlatformFolder* child) {
  ScanLevel* level = &walk->levels[index];
  if (child != nullptr) {
    PlatformStatus status;
    bool regained;
    while (!(regained = PlatformRegainFolder(level->folder, child, "..", &status)) &&
           status.failure == kFailureNoHandles && MakeRoom(walk)) {
    }
    if (regained) {
      level->held = true;
      return true;
    }
  }
  int anchor = index - 1;
  while (!walk->levels[anchor].held) --anchor;  // the starting folder always is
  char name[sizeof(PlatformEntry::name)];
  for (int step = anchor + 1; step <= index; ++step) {
    ScanLevel* above = &walk->levels[step - 1];
    LevelName(walk, step, name);
    bool regained = PlatformRegainFolder(walk->levels[step].folder, above->folder, name);
    if (step - 1 > anchor) {
      PlatformReleaseFolder(above->folder);
      above->held = false;
    }
    if (!regained) return false;
    walk->levels[step].held = true;
  }
  return true;
}

// Ends the deepest level and comes back to the one above it, regaining it
// if it was released; when it cannot be regained, the rest of it is given
// up.
void LeaveLevel(ScanWalk* walk) {
  ScanLevel* level = &walk->levels[walk->depth];
  if (level->listing != nullptr) PlatformCloseListing(level->listing);
  level->listing = nullptr;
  ForgetRest(&level->rest);
  int parent = walk->depth - 1;
  bool lost = parent >= 0 && !walk->levels[parent].held &&
              !RegainLevel(walk, parent, level->held ? level->folder : nullptr);
  PlatformCloseFolder(level->folder);
  walk->depth = parent;
  if (parent < 0) return;
  walk->path.text[walk->levels[parent].pathLength] = '\0';
  if (lost) {
    // A released level has no listing: the rest in memory is all there was.
    ForgetRest(&walk->levels[parent].rest);
    Unlisted(walk, walk->path.text, PlatformStatus{kFailureNotFound, 0});
  }
}

// Descends into the subfolder called name of the deepest level, whose path
// is path; it becomes the deepest level. The level that falls out of the
// window of held levels gives up its handles first.
void EnterLevel(ScanWalk* walk, const char* name, const PathBuffer& path) {
  if (walk->depth + 1 >= kMaxLevels) return;  // a path that long cannot be listed anyway
  int index = walk->depth + 1;
  if (index - kHeldLevels >= 0) ReleaseLevel(walk, index - kHeldLevels);

  PlatformStatus status;
  PlatformFolder* folder;
  while ((folder = PlatformOpenSubfolder(walk->levels[walk->depth].folder, name, &status)) ==
             nullptr &&
         status.failure == kFailureNoHandles && MakeRoom(walk)) {
  }
  if (folder == nullptr) {
    Unlisted(walk, path.text, status);
    return;
  }
  ScanLevel* level = &walk->levels[index];
  *level = ScanLevel();
  level->folder = folder;
  level->held = true;
  level->pathLength = std::strlen(path.text);
  walk->path = path;
  walk->depth = index;

  PlatformListing* listing;
  while ((listing = PlatformOpenListing(folder, &status)) == nullptr &&
         status.failure == kFailureNoHandles && MakeRoom(walk)) {
  }
  if (listing == nullptr) {
    Unlisted(walk, path.text, status);
    LeaveLevel(walk);
    return;
  }
  level->listing = listing;
}

// Acts on one entry of the deepest level: descends into a folder, visits
// a file to convert. Paths too long for a PathBuffer are passed over
// silently.
void VisitEntry(ScanWalk* walk, const PlatformEntry& entry) {
  if (!WalkVisits(entry)) return;
  PathBuffer path;
  if (!JoinPath(&path, walk->path.text, kPathSeparator, entry.name)) return;
  if (entry.kind == kEntryUnnamable) {
    // Never entered; a checker hears of it, grizzen passes it over.
    Unlisted(walk, path.text, PlatformStatus{kFailureUnsafeName, 0});
  } else if (entry.kind == kEntryFolder) {
    if (std::strlen(path.text) > kMaxFolderPath) {
      Unlisted(walk, path.text, PlatformStatus{kFailurePathTooLong, 0});
      return;
    }
    EnterLevel(walk, entry.name, path);
  } else {
    const ScanVisitor* visitor = walk->visitor;
    visitor->file(visitor->context, walk->levels[walk->depth].folder, entry.name, path.text);
  }
}

void ConvertVisited(void*, PlatformFolder* folder, const char* name, const char* path) {
  ConvertFileIn(folder, name, path);
}

}  // namespace

int ScanTree(const char* start, const ScanVisitor* visitor) {
  ScanWalk walk;
  walk.visitor = visitor;
  if (std::strlen(start) > kMaxFolderPath || !CopyPath(&walk.path, start)) {
    Unlisted(&walk, start, PlatformStatus{kFailurePathTooLong, 0});
    return -1;
  }
  PlatformStatus status;
  PlatformFolder* folder = PlatformOpenFolder(start, &status);
  PlatformListing* listing = folder != nullptr ? PlatformOpenListing(folder, &status) : nullptr;
  if (listing == nullptr) {
    if (folder != nullptr) PlatformCloseFolder(folder);
    Unlisted(&walk, start, status);
    return -1;
  }
  ScanLevel* first = &walk.levels[0];
  *first = ScanLevel();
  first->folder = folder;
  first->listing = listing;
  first->held = true;
  first->pathLength = std::strlen(start);
  walk.depth = 0;

  PlatformEntry entry;
  while (walk.depth >= 0) {
    if (NextEntry(&walk.levels[walk.depth], &entry)) {
      VisitEntry(&walk, entry);
    } else {
      LeaveLevel(&walk);
    }
  }
  return 0;
}

int ScanDirectory(const char* folder) {
  ScanVisitor visitor = {ConvertVisited, nullptr, nullptr};
  return ScanTree(folder, &visitor);
}
