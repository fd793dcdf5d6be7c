// Bitmap conversion: a monochrome BMP (1 bit per pixel) in, a four-level
// grey BMP (2 bits per pixel) out, written beside it under a "gzn" name.
#pragma once

#include "platform/platform.h"

// Converts one file at BackgroundLevel. Prints the path first, always. The
// output is written beside the input and reaches its name only when complete.
// Returns 1 when the output is in place, 0 when no conversion took place
// (whatever the output name held before is then left as it was).
int ConvertFile(const char* path);

// The same for the file called name in an open folder, whose path (printed
// first) is path: for the scan, which holds every folder it enters.
int ConvertFileIn(PlatformFolder* folder, const char* name, const char* path);
