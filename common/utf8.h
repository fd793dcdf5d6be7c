// Character boundaries in UTF-8 text, for the backends whose code page is
// UTF-8. Neutral code: no system header.
#pragma once

#include <cstddef>

// The bytes of the well-formed UTF-8 sequence of two to four bytes that
// starts at text, or 0 when none starts there (a single byte, a stray
// continuation byte, a sequence cut short, an overlong, surrogate or
// out-of-range form). available is at least 1.
size_t Utf8SequenceLength(const char* text, size_t available);

// Whether byte can only continue a UTF-8 sequence (10xxxxxx).
inline bool Utf8IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the well-formed UTF-8 character that starts at text, or 1
// when none starts there (a stray continuation byte, a sequence cut short,
// an overlong or surrogate form). available is at least 1.
size_t Utf8CharacterSize(const char* text, size_t available);
