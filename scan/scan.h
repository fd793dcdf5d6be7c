// The scan of a folder tree: converts every "*.bmp" file in it.
#pragma once

#include "platform/platform.h"

// What a walk of a tree does with what it finds. A plain record, so that a
// program other than grizzen can visit exactly the files grizzen's scan
// would convert, in the same order.
struct ScanVisitor {
  // Called for each file the scan converts: the file called name in folder
  // (open for the length of the call), whose path, as grizzen prints it, is
  // path.
  void (*file)(void* context, PlatformFolder* folder, const char* name, const char* path);
  // Called with the path of each folder of the tree that could not be
  // entered or listed (the starting one included), of each folder whose
  // walk had to stop before its end because it could not be found again as
  // the same folder, and of each folder never entered because its path is
  // too long to list or its listed name cannot lead into it. May be null.
  // Links to folders, never followed by rule, are not reported.
  // status says why, with the system's error number where it gave one.
  void (*unlisted)(void* context, const char* path, const PlatformStatus& status);
  void* context;
};

// Walks the tree below the folder start depth first, in the order the listings
// deliver entries, and calls visitor->file for every file whose name ends
// in ".bmp" (case matters) and whose path fits a PathBuffer. A folder is
// descended into even when its name ends in ".bmp"; links to folders
// are not followed, and every folder is entered by handle and, when a deep
// walk had to give its handle up, taken back only as the very same folder,
// so the walk stays in its tree. Folder paths longer than a listing allows
// (255 characters) are passed over. Any depth works with a handful of
// system handles. Returns -1 when start cannot be listed, otherwise 0.
int ScanTree(const char* start, const ScanVisitor* visitor);

// Converts every file below folder whose name ends in ".bmp", as
// ScanTree visits them. Returns -1 when the folder cannot be listed,
// otherwise 0.
int ScanDirectory(const char* folder);
