// The path line, shown safely on a terminal. No system header here: this
// file is built for every system, over whichever backend that system has.
#include "common/console.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "common/utf8.h"

namespace {

// A terminal line is shown through a buffer of this size, piece by piece.
constexpr size_t kPieceSize = 4096;

}  // namespace

size_t DisplayForm(const char* path, size_t length, char* shown) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(path);
  size_t out = 0;
  size_t i = 0;
  while (i < length) {
    unsigned char byte = bytes[i];
    size_t sequence = byte >= 0x80 ? Utf8SequenceLength(path + i, length - i) : 0;
    bool control = byte < 0x20 || byte == 0x7F ||
                   (sequence == 2 && byte == 0xC2 && bytes[i + 1] <= 0x9F) ||
                   (sequence == 0 && byte >= 0x80 && byte <= 0x9F);
    size_t taken = sequence > 0 ? sequence : 1;
    if (control) {
      shown[out++] = '?';
    } else {
      std::memcpy(shown + out, bytes + i, taken);
      out += taken;
    }
    i += taken;
  }
  return out;
}

namespace {

// Prints path, without a newline, as a path line shows it.
void PrintPathPart(const char* path) {
  if (!PlatformOutputIsTerminal()) {
    std::fputs(path, stdout);
    return;
  }
  // A path longer than the buffer is shown in pieces, each cut where no
  // well-formed sequence spans it: before a byte that is not a continuation
  // byte, found within three bytes, or else where four continuation bytes
  // in a row already rule a sequence out. The line is then the same as if
  // the whole path had been shown at once.
  char shown[kPieceSize];
  size_t length = std::strlen(path);
  size_t start = 0;
  while (length - start > kPieceSize) {
    size_t cut = start + kPieceSize;
    size_t back = 0;
    while (back < 3 && Utf8IsContinuation(static_cast<unsigned char>(path[cut - back]))) ++back;
    if (!Utf8IsContinuation(static_cast<unsigned char>(path[cut - back]))) cut -= back;
    std::fwrite(shown, 1, DisplayForm(path + start, cut - start, shown), stdout);
    start = cut;
  }
  size_t last = DisplayForm(path + start, length - start, shown);
  std::fwrite(shown, 1, last, stdout);
}

}  // namespace

void PrintPathLine(const char* path) {
  PrintPathPart(path);
  std::fputc('\n', stdout);
}

void PrintStateLine(const char* before, const char* path, const char* after) {
  std::printf("%s\t", before);
  PrintPathPart(path);
  if (after[0] != '\0') std::printf("\t%s", after);
  std::printf("\n");
}
