#include "common/utf8.h"

size_t Utf8SequenceLength(const char* text, size_t available) {
  auto* bytes = reinterpret_cast<const unsigned char*>(text);
  unsigned char lead = bytes[0];
  size_t size;
  // The allowed range of the second byte narrows for the leads that could
  // otherwise spell an overlong form, a surrogate or a code point past
  // U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < size) return 0;
  if (bytes[1] < low || bytes[1] > high) return 0;
  for (size_t i = 2; i < size; ++i) {
    if (!Utf8IsContinuation(bytes[i])) return 0;
  }
  return size;
}

size_t Utf8CharacterSize(const char* text, size_t available) {
  size_t size = Utf8SequenceLength(text, available);
  return size > 0 ? size : 1;
}
