// Row expansion: every input bit becomes one 2-bit output pixel.
//
// The expansion has a portable form and, on x86 processors, forms that use
// SSE2 and AVX2 vector instructions. The program is built for the baseline
// processor; the vector forms are compiled for their instructions function by
// function, and the widest one the processor has is chosen when the first row
// is expanded. Every form gives the same bytes.
#include <cstring>

#include "convert/expand.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define GRIZZEN_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace {

// The two output bytes of one input byte, as a 16-bit number with the first
// output byte in its low eight bits. pattern is the level repeated in every
// 2-bit field (0x5555 times the level). No branch and no lookup, so that the
// compiler can run it over many bytes at once: the high nibble goes to the
// low byte and the low nibble to the high byte, each nibble's four bits
// spread to every other bit, leftmost pixel on top; set bits become 3, and
// the level fills the clear ones (3 or'ed with any level is still 3).
constexpr uint16_t ExpandByte(uint16_t byte, uint16_t pattern) {
  uint16_t t = uint16_t((byte >> 4) | (byte & 0x0F) << 8);
  t = uint16_t((t | t << 2) & 0x3333);
  t = uint16_t((t | t << 1) & 0x5555);
  return uint16_t(t | t << 1 | pattern);
}

constexpr uint16_t LevelPattern(int level) { return uint16_t(0x5555 * (level & 3)); }

// The same as a table for each level, for rows too short to gain from
// running the arithmetic over many bytes.
struct ExpansionTable {
  uint16_t pair[4][256];
};

constexpr ExpansionTable BuildExpansionTable() {
  ExpansionTable table{};
  for (int level = 0; level < 4; ++level) {
    for (int byte = 0; byte < 256; ++byte) {
      table.pair[level][byte] = ExpandByte(uint16_t(byte), LevelPattern(level));
    }
  }
  return table;
}

constexpr ExpansionTable kExpansion = BuildExpansionTable();

// A pair as it must lie in memory when stored as one 16-bit number.
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint16_t InMemoryOrder(uint16_t pair) { return uint16_t(pair >> 8 | pair << 8); }
#else
inline uint16_t InMemoryOrder(uint16_t pair) { return pair; }
#endif

// Expands count input bytes into 2 * count output bytes. The compiler turns
// this loop into vector instructions of the baseline processor.
inline void ExpandBytes(const uint8_t* input, uint8_t* output, size_t count, uint16_t pattern) {
  for (size_t j = 0; j < count; ++j) {
    uint16_t pair = InMemoryOrder(ExpandByte(input[j], pattern));
    std::memcpy(output + 2 * j, &pair, 2);
  }
}

// Little-endian stores, byte by byte so that they hold on any machine; the
// compiler makes each a single store where it can.
inline void Store32(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline void Store64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// One byte more than the whole bytes of the row is expanded: the byte
// holding the last few pixels, or, for widths that are a multiple of 8, the
// first fill byte, which lands in the output's own fill.
int32_t ExpandedBytes(int32_t width) { return width / 8 + 1; }

// What every form of the expansion does: for each of rows rows, inputStride
// and outputStride bytes apart, expands the first used input bytes into the
// first 2 * used output bytes, then writes zero into the next clear bytes
// (0 or 2) of the output row. One call covers many rows.
struct RowsJob {
  const uint8_t* input;
  size_t inputStride;
  uint8_t* output;
  size_t outputStride;
  size_t rows;
  size_t used;
  size_t clear;
  int level;
};

void ClearAfterRow(uint8_t* output, size_t used, size_t clear) {
  if (clear > 0) std::memset(output + 2 * used, 0, clear);
}

void ExpandRowsPortable(const RowsJob& job) {
  uint16_t pattern = LevelPattern(job.level);
  const uint8_t* input = job.input;
  uint8_t* output = job.output;
  for (size_t row = 0; row < job.rows; ++row) {
    ExpandBytes(input, output, job.used, pattern);
    ClearAfterRow(output, job.used, job.clear);
    input += job.inputStride;
    output += job.outputStride;
  }
}

#ifdef GRIZZEN_X86_VECTORS

// The 32-bit Windows ABI keeps the stack aligned to 4 bytes only; vector
// code that spills a register there needs its own aligned frame.
#if defined(__i386__)
#define GRIZZEN_VECTOR_FRAME __attribute__((force_align_arg_pointer))
#else
#define GRIZZEN_VECTOR_FRAME
#endif

// Rows shorter than one vector are expanded from the table, a byte at a
// time, each pair stored at once (x86 keeps its low byte first).
void ExpandBytesFromTable(const uint8_t* input, uint8_t* output, size_t count, int level) {
  const uint16_t* pairs = kExpansion.pair[level & 3];
  for (size_t j = 0; j < count; ++j) std::memcpy(output + 2 * j, &pairs[input[j]], 2);
}

// Sixteen nibbles, one per byte, each spread to every other bit of its byte
// and doubled: bit 3 to bits 7-6, ..., bit 0 to bits 1-0. The shifts work on
// 16-bit lanes, but no value grows past its own byte, so none leaks into the
// next.
__attribute__((target("sse2"))) inline __m128i SpreadNibblesSse2(__m128i n) {
  n = _mm_and_si128(_mm_or_si128(n, _mm_slli_epi16(n, 2)), _mm_set1_epi8(0x33));
  n = _mm_and_si128(_mm_or_si128(n, _mm_slli_epi16(n, 1)), _mm_set1_epi8(0x55));
  return _mm_or_si128(n, _mm_slli_epi16(n, 1));
}

// Sixteen input bytes into thirty-two output bytes: each byte's high nibble
// is put before its low nibble, then every nibble spread into a byte.
__attribute__((target("sse2"))) inline void Expand16Sse2(const uint8_t* input, uint8_t* output,
                                                          __m128i pattern) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
  __m128i low = _mm_and_si128(bytes, _mm_set1_epi8(0x0F));
  __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
  __m128i first = SpreadNibblesSse2(_mm_unpacklo_epi8(high, low));
  __m128i second = SpreadNibblesSse2(_mm_unpackhi_epi8(high, low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), _mm_or_si128(first, pattern));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 16), _mm_or_si128(second, pattern));
}

// A row of at least one vector is covered by whole vectors; the last one
// is moved back to end at the row's last byte, expanding a few bytes twice
// rather than reading or writing past the bytes the row is given.
__attribute__((target("sse2"))) inline void ExpandSse2(const uint8_t* input, uint8_t* output,
                                                        size_t count, __m128i pattern) {
  constexpr size_t kVector = 16;
  for (size_t j = 0; j + kVector < count; j += kVector) {
    Expand16Sse2(input + j, output + 2 * j, pattern);
  }
  Expand16Sse2(input + count - kVector, output + 2 * (count - kVector), pattern);
}

__attribute__((target("sse2"))) GRIZZEN_VECTOR_FRAME void ExpandRowsSse2(const RowsJob& job) {
  __m128i pattern = _mm_set1_epi8(char(LevelPattern(job.level) & 0xFF));
  const uint8_t* input = job.input;
  uint8_t* output = job.output;
  size_t used = job.used;
  for (size_t row = 0; row < job.rows; ++row) {
    if (used < 16) {
      ExpandBytesFromTable(input, output, used, job.level);
    } else {
      ExpandSse2(input, output, used, pattern);
    }
    ClearAfterRow(output, used, job.clear);
    input += job.inputStride;
    output += job.outputStride;
  }
}

// Thirty-two input bytes into sixty-four output bytes. The nibbles are
// spread by a table lookup; the unpacks work within each 128-bit half, so
// the halves are put back in order before they are stored.
__attribute__((target("avx2"))) inline void Expand32Avx2(const uint8_t* input, uint8_t* output,
                                                          __m256i pattern) {
  const __m256i spread = _mm256_setr_epi8(
      0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F, char(0xC0), char(0xC3), char(0xCC),
      char(0xCF), char(0xF0), char(0xF3), char(0xFC), char(0xFF), 0x00, 0x03, 0x0C, 0x0F, 0x30,
      0x33, 0x3C, 0x3F, char(0xC0), char(0xC3), char(0xCC), char(0xCF), char(0xF0), char(0xF3),
      char(0xFC), char(0xFF));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input));
  __m256i low = _mm256_shuffle_epi8(spread, _mm256_and_si256(bytes, nibble));
  __m256i high =
      _mm256_shuffle_epi8(spread, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
  __m256i a = _mm256_unpacklo_epi8(high, low);  // bytes 0-7 and 16-23
  __m256i b = _mm256_unpackhi_epi8(high, low);  // bytes 8-15 and 24-31
  __m256i first = _mm256_permute2x128_si256(a, b, 0x20);
  __m256i second = _mm256_permute2x128_si256(a, b, 0x31);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(output), _mm256_or_si256(first, pattern));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 32), _mm256_or_si256(second, pattern));
}

// Rows shorter than one AVX2 vector but at least one SSE2 vector long go
// through the SSE2 form (every processor with AVX2 has SSE2).
__attribute__((target("avx2"))) GRIZZEN_VECTOR_FRAME void ExpandRowsAvx2(const RowsJob& job) {
  constexpr size_t kVector = 32;
  __m256i pattern = _mm256_set1_epi8(char(LevelPattern(job.level) & 0xFF));
  __m128i shortPattern = _mm256_castsi256_si128(pattern);
  const uint8_t* input = job.input;
  uint8_t* output = job.output;
  size_t used = job.used;
  for (size_t row = 0; row < job.rows; ++row) {
    if (used < 16) {
      ExpandBytesFromTable(input, output, used, job.level);
    } else if (used < kVector) {
      ExpandSse2(input, output, used, shortPattern);
    } else {
      for (size_t j = 0; j + kVector < used; j += kVector) {
        Expand32Avx2(input + j, output + 2 * j, pattern);
      }
      Expand32Avx2(input + used - kVector, output + 2 * (used - kVector), pattern);
    }
    ClearAfterRow(output, used, job.clear);
    input += job.inputStride;
    output += job.outputStride;
  }
}

#endif  // GRIZZEN_X86_VECTORS

using RowsExpander = void (*)(const RowsJob& job);

// The form in use: the widest the processor has, looked up on first use,
// unless a test has asked for another.
RowsExpander expander = nullptr;

RowsExpander ExpanderOf(Expansion kind) {
  switch (kind) {
#ifdef GRIZZEN_X86_VECTORS
    case Expansion::kSse2:
      return ExpandRowsSse2;
    case Expansion::kAvx2:
      return ExpandRowsAvx2;
#endif
    default:
      return ExpandRowsPortable;
  }
}

const Expansion kWidestFirst[] = {Expansion::kAvx2, Expansion::kSse2, Expansion::kPortable};

RowsExpander CurrentExpander() {
  if (expander == nullptr) {
    for (Expansion kind : kWidestFirst) {
      if (ExpansionAvailable(kind, nullptr)) {
        expander = ExpanderOf(kind);
        break;
      }
    }
  }
  return expander;
}

}  // namespace

bool ExpansionAvailable(Expansion kind, const char** reason) {
  const char* why = nullptr;
  switch (kind) {
    case Expansion::kPortable:
      break;
    case Expansion::kSse2:
    case Expansion::kAvx2:
#ifdef GRIZZEN_X86_VECTORS
      __builtin_cpu_init();
      if (kind == Expansion::kSse2 && !__builtin_cpu_supports("sse2")) {
        why = "the processor has no SSE2";
      }
      if (kind == Expansion::kAvx2 && !__builtin_cpu_supports("avx2")) {
        why = "the processor or its system has no AVX2";
      }
#else
      why = "built for a processor other than x86";
#endif
      break;
    default:
      why = "no such expansion";
  }
  if (reason != nullptr) *reason = why;
  return why == nullptr;
}

bool UseExpansion(Expansion kind) {
  if (!ExpansionAvailable(kind, nullptr)) return false;
  expander = ExpanderOf(kind);
  return true;
}

const char* ExpansionName(Expansion kind) {
  switch (kind) {
    case Expansion::kPortable:
      return "portable";
    case Expansion::kSse2:
      return "SSE2";
    case Expansion::kAvx2:
      return "AVX2";
  }
  return "?";
}

void ExpandRow(const uint8_t* input, uint8_t* output, int32_t width, int level) {
  int32_t count = ExpandedBytes(width);
  if (count <= 0) return;
  RowsJob job = {input, 0, output, 0, 1, size_t(count), 0, level};
  CurrentExpander()(job);
}

void ExpandRows(const uint8_t* input, size_t inputStride, uint8_t* output, size_t outputStride,
                size_t rows, int32_t width, int level) {
  int32_t count = ExpandedBytes(width);
  if (count <= 0) return;
  // Only the input bytes whose expansion lies inside the output row matter.
  // With outputStride = RowStride(2 * width), their expansion falls short
  // of the row only when the width mod 16 is 1 to 7, and then by two bytes,
  // which a row buffer of its own would hold at 0.
  size_t used = size_t(count) < outputStride / 2 ? size_t(count) : outputStride / 2;
  size_t expanded = 2 * used;
  // Rows of at most 32 pixels lie in one 4-byte input word each: a row is
  // a few lookups and one store, masked to the bytes the row keeps.
  const uint16_t* pairs = kExpansion.pair[level & 3];
  uint64_t keep = expanded >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * expanded)) - 1;
  if (inputStride == 4 && outputStride == 4) {
    for (size_t row = 0; row < rows; ++row) {
      const uint8_t* in = input + 4 * row;
      Store32(output + 4 * row, (uint64_t(pairs[in[0]]) | uint64_t(pairs[in[1]]) << 16) & keep);
    }
    return;
  }
  if (inputStride == 4 && outputStride == 8) {
    for (size_t row = 0; row < rows; ++row) {
      const uint8_t* in = input + 4 * row;
      uint64_t eight = uint64_t(pairs[in[0]]) | uint64_t(pairs[in[1]]) << 16 |
                       uint64_t(pairs[in[2]]) << 32 | uint64_t(pairs[in[3]]) << 48;
      Store64(output + 8 * row, eight & keep);
    }
    return;
  }
  RowsJob job = {input, inputStride, output, outputStride, rows, used, outputStride - expanded,
                 level};
  CurrentExpander()(job);
}
