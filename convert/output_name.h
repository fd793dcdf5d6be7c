// How an output is named: the input's path with its last three characters
// replaced by "gzn", beside the input.
#pragma once

#include <cstddef>

#include "common/common.h"

// Derives the output path: the input path with its last three characters
// replaced by "gzn". Works on a whole path or a bare file name alike.
// Returns false when the file name (after the last separator) is shorter
// than three characters, when its last three bytes are not three whole
// characters of the system's code page (a name ending in a character of
// several bytes), or when the path does not fit.
bool OutputName(const char* path, PathBuffer* output);

// Where the file name starts in path: after the last separator, counted
// only as a whole character, since in some code pages its byte can end
// another one. 0 when the path has no separator.
size_t FileNameStart(const char* path);
