// The path line, shown safely on a terminal. No system header here: this
// file is built for every system, over whichever backend that system has.
#include "platform/console.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// A terminal line is shown through a buffer of this size, piece by piece.
constexpr size_t kPieceSize = 4096;

bool IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the well-formed UTF-8 sequence that starts at bytes, or 0
// when none starts there. Over-long forms, surrogates and code points past
// U+10FFFF are not well-formed; neither is a sequence cut short by the end.
size_t Utf8SequenceLength(const unsigned char* bytes, size_t available) {
  unsigned char lead = bytes[0];
  size_t length = 0;
  unsigned char low = 0x80;   // the range the second byte must lie in
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0 || available < length) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(bytes[i])) return 0;
  }
  return length;
}

}  // namespace

size_t DisplayForm(const char* path, size_t length, char* shown) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(path);
  size_t out = 0;
  size_t i = 0;
  while (i < length) {
    unsigned char byte = bytes[i];
    size_t sequence = byte >= 0x80 ? Utf8SequenceLength(bytes + i, length - i) : 0;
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

void PrintPathLine(const char* path) {
  if (!PlatformOutputIsTerminal()) {
    std::printf("%s\n", path);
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
    while (back < 3 && IsContinuation(static_cast<unsigned char>(path[cut - back]))) ++back;
    if (!IsContinuation(static_cast<unsigned char>(path[cut - back]))) cut -= back;
    std::fwrite(shown, 1, DisplayForm(path + start, cut - start, shown), stdout);
    start = cut;
  }
  size_t last = DisplayForm(path + start, length - start, shown);
  std::printf("%.*s\n", int(last), shown);
}
