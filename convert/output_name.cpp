// How an output is named.
#include "convert/output_name.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr char kOutputSuffix[] = "gzn";
constexpr size_t kSuffixLength = 3;

// Walks path a character at a time from its start, the only place where
// character boundaries are certain, and gives where its file name starts
// (after the last separator; a separator counts only as a whole character,
// since in some code pages its byte can end another one) and how many
// characters of one byte each end it.
void WalkPath(const char* path, size_t* nameStart, size_t* singleByteTail) {
  size_t length = std::strlen(path);
  *nameStart = 0;
  *singleByteTail = 0;
  for (size_t i = 0; i < length;) {
    size_t size = PlatformCharacterSize(path + i, length - i);
    if (size == 1 && PlatformIsSeparator(path[i])) *nameStart = i + 1;
    *singleByteTail = size == 1 ? *singleByteTail + 1 : 0;
    i += size;
  }
}

}  // namespace

bool OutputName(const char* path, PathBuffer* output) {
  if (!CopyPath(output, path)) return false;
  size_t length = std::strlen(output->text);
  size_t nameStart = 0;
  size_t singleByteTail = 0;
  WalkPath(output->text, &nameStart, &singleByteTail);
  // Replacing three characters of a shorter name would reach into the
  // folder part, or before the path itself; replacing the end of a
  // character of several bytes would leave a broken one.
  if (length - nameStart < kSuffixLength || singleByteTail < kSuffixLength) {
    output->text[0] = '\0';
    return false;
  }
  std::memcpy(output->text + length - kSuffixLength, kOutputSuffix, kSuffixLength);
  return true;
}

size_t FileNameStart(const char* path) {
  size_t nameStart = 0;
  size_t singleByteTail = 0;
  WalkPath(path, &nameStart, &singleByteTail);
  return nameStart;
}
