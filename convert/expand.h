// Row expansion: every input bit becomes one 2-bit output pixel, 3 (white)
// when set and the level when clear.
#pragma once

#include <cstddef>
#include <cstdint>

// Expands one row: input bytes 0 .. width/8 become output bytes
// 0 .. 2*(width/8)+1, each bit a 2-bit pixel: 3 (white) when set, level & 3
// when clear. Writes nothing else of the output row.
void ExpandRow(const uint8_t* input, uint8_t* output, int32_t width, int level);

// Expands rows laid out one after another, inputStride and outputStride
// bytes apart; outputStride must be RowStride(2 * width). Each output row
// gets exactly the outputStride bytes that ExpandRow into a zero-filled row
// buffer would give it; nothing past the last row is written.
void ExpandRows(const uint8_t* input, size_t inputStride, uint8_t* output, size_t outputStride,
                size_t rows, int32_t width, int level);

// The forms of the expansion: portable code, and vector instructions some
// processors have. All give the same bytes; until UseExpansion is called,
// ExpandRow and ExpandRows use the widest form this processor runs.
enum class Expansion { kPortable, kSse2, kAvx2 };
constexpr Expansion kEveryExpansion[] = {Expansion::kPortable, Expansion::kSse2,
                                         Expansion::kAvx2};

// Whether this build on this processor can expand rows in that form; when it
// cannot, *reason (if given) says why.
bool ExpansionAvailable(Expansion kind, const char** reason);

// Expands in that form from now on. False, with nothing changed, when the
// form is not available.
bool UseExpansion(Expansion kind);

const char* ExpansionName(Expansion kind);
