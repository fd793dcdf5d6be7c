// What became of a file grizzen tries: whether its output is in place and
// holds exactly what grizzen writes for it now, and if not, why.
#pragma once

#include <cstddef>

#include "platform/platform.h"

enum CheckState {
  kStateConverted,  // the output holds exactly the bytes grizzen writes now
  kStateRefused,    // grizzen writes no output for this file; the detail says why
  kStateMissing,    // grizzen would convert the file, and no output is there
  kStateDiffers,    // an output is there, but not what grizzen makes of the file now
  kStateUnlisted,   // a folder the scan cannot list or enter
};

constexpr size_t kDetailSize = 512;

// The answer for one file (or one folder, when unlisted).
struct CheckResult {
  CheckState state;
  char detail[kDetailSize];  // "" when the state says it all
};

// The word each state is printed as.
const char* StateWord(CheckState state);

// Checks the file at path, as ConvertFile would convert it at level, by the
// same steps in the same order, without creating, changing or locking
// anything.
void CheckFile(const char* path, int level, CheckResult* result);

// The same for the file called name in an open folder.
void CheckFileIn(PlatformFolder* folder, const char* name, int level, CheckResult* result);

// The answer for a folder a scan could not enter or list, for status.
void DescribeUnlisted(const PlatformStatus& status, CheckResult* result);
