// Fuzz harness: arbitrary bytes as the input file of the real ConvertFile,
// over the in-memory platform layer, at both levels.
//
// For every input the harness works out on its own, straight from the file
// format, whether the file must be converted and what the output must hold,
// and treats any difference as a crash. An earlier output stands at the
// output name before every run:
// - a refused file leaves it exactly as it was;
// - a conversion hit by a read error, a full disk or a commit whose data
//   could not be stored returns 0 and leaves it exactly as it was;
// - otherwise the result is 1 and the name holds exactly the rewritten
//   headers, the grey palette and every row, 70 + stride * |height| bytes,
//   in file order whichever way up the rows are stored;
// - a run whose process ends after any one of its operations leaves the
//   name holding either the earlier output or the complete new one;
// - every file opened is closed again, and no temporary file is left.
//
// Both runs are made with every form of the row expansion the processor
// has, the portable one and the vector ones.
//
// The first run is fault-free at level 1. The second runs at level 2 and
// takes its faults from the input's last byte: with bit 3 set, read call
// number (bits 0-2) reports an error; with bit 4 set, the disk holds only
// 64 + 8 * (bits 5-7) bytes, so the prefix or the first rows cannot be
// written; with bit 0 of the byte before it set, the commit fails. The
// third ends the process after the operation that the low four bits of the
// third byte from the end count.
// Every run's disk holds at most kDiskSize bytes: a valid header may legally
// ask for 2 GiB of output, which a fuzzer cannot afford to write.
//
// A legal row may also be 256 MiB wide, and the conversion expands a whole
// row before its write can fail. Where GRIZZEN_FUZZ_MAX_ROW_BYTES is set,
// inputs whose rows are wider are passed over (and kept out of the corpus),
// so that fuzzing keeps its pace; the seeds and regression inputs with such
// rows are run without it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "convert/convert.h"
#include "convert/expand.h"
#include "fuzz/memory_platform.h"

namespace {

constexpr size_t kDiskSize = 64 << 10;

// 0: no limit.
int64_t maxRowBytes = 0;
constexpr char kInputPath[] = "in.bmp";
constexpr char kOutputPath[] = "in.gzn";

#define CHECK(condition)                                                                 \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

void StoreLe32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = uint8_t(value >> (8 * i));
}

// Bytes per stored row of that many bits, rounded up to whole 32-bit words.
int64_t WordAlignedBytes(int64_t bits) { return (bits + 31) / 32 * 4; }

// What the file format says about an input, worked out from its bytes.
struct Expected {
  bool accepted = false;
  int64_t inputStride = 0;
  int64_t outputStride = 0;
  int32_t width = 0;
  int64_t rows = 0;        // |biHeight|: a negative height stores them top first
  int64_t length = 0;      // bytes the output holds, as bfSize states
};

Expected Examine(const uint8_t* data, size_t size) {
  Expected e;
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return e;
  uint32_t infoSize = Le32(data + 14);
  e.width = int32_t(Le32(data + 18));
  int32_t height = int32_t(Le32(data + 22));
  uint32_t bitCount = Le16(data + 28);
  uint32_t coloursUsed = Le32(data + 46);
  if (infoSize < 40 || coloursUsed != 2 || bitCount == 0 || e.width < 0) return e;
  if (height == INT32_MIN) return e;
  int64_t inputBits = int64_t(bitCount) * e.width;
  int64_t outputBits = 2 * int64_t(e.width);
  if (inputBits > INT32_MAX || outputBits > INT32_MAX) return e;
  e.inputStride = WordAlignedBytes(inputBits);
  e.outputStride = WordAlignedBytes(outputBits);
  e.rows = height < 0 ? -int64_t(height) : height;
  e.length = 70 + e.outputStride * e.rows;
  if (e.length > INT32_MAX) return e;
  e.accepted = true;
  return e;
}

// The two output bytes of one input byte at one level, pixel by pixel:
// bit 7 is the leftmost pixel, a set bit is white (3), a clear one level & 3.
void ExpandByte(uint8_t in, int level, uint8_t* out) {
  out[0] = 0;
  out[1] = 0;
  for (int pixel = 0; pixel < 8; ++pixel) {
    int value = (in >> (7 - pixel)) & 1 ? 3 : (level & 3);
    out[pixel / 4] = uint8_t(out[pixel / 4] | value << (6 - 2 * (pixel % 4)));
  }
}

// The whole output an accepted input must give at level.
std::vector<uint8_t> ExpectedOutput(const uint8_t* data, size_t size, const Expected& e,
                                    int level) {
  std::vector<uint8_t> out(data, data + 54);
  StoreLe32(&out, 2, uint32_t(e.length));
  StoreLe32(&out, 10, 70);
  StoreLe32(&out, 14, 40);
  out[28] = 2;
  out[29] = 0;
  StoreLe32(&out, 34, 0);
  StoreLe32(&out, 46, 4);
  StoreLe32(&out, 50, 0);
  const uint8_t ramp[16] = {0,    0,    0,    0, 0x55, 0x55, 0x55, 0,
                            0xAA, 0xAA, 0xAA, 0, 0xFF, 0xFF, 0xFF, 0};
  out.insert(out.end(), ramp, ramp + 16);

  // Rows of no bytes, or no rows at all: the prefix is the whole output.
  if (e.outputStride == 0 || e.rows == 0) return out;

  uint8_t pairs[256][2];
  for (int b = 0; b < 256; ++b) ExpandByte(uint8_t(b), level, pairs[b]);

  // Rows start at bfOffBits when it lies past the palette, else at 62. The
  // row buffer starts clear; a short read keeps what the last row left.
  // Input bytes 0 .. width/8 are expanded into output bytes 0 .. 2*(width/8)+1,
  // and the first stride bytes of the output row reach the file.
  uint32_t offBits = Le32(data + 10);
  size_t position = offBits > 62 ? offBits : 62;
  if (position > size) position = size;
  size_t expanded = size_t(e.width / 8) + 1;
  std::vector<uint8_t> held(expanded, 0);
  std::vector<uint8_t> row(size_t(e.outputStride) + 2 * expanded, 0);
  for (int64_t r = 0; r < e.rows; ++r) {
    size_t delivered = size - position;
    if (int64_t(delivered) > e.inputStride) delivered = size_t(e.inputStride);
    std::memcpy(held.data(), data + position, delivered < expanded ? delivered : expanded);
    position += delivered;
    for (size_t j = 0; j < expanded; ++j) {
      row[2 * j] = pairs[held[j]][0];
      row[2 * j + 1] = pairs[held[j]][1];
    }
    out.insert(out.end(), row.begin(), row.begin() + e.outputStride);
  }
  return out;
}

// What stood at the output name before each run: an earlier output, which
// every run that does not convert must leave exactly as it was.
const std::vector<uint8_t> kEarlier = {'O', 'L', 'D'};

struct Faults {
  size_t faultingRead = kNoFault;
  size_t writeCap = kDiskSize;
  bool failCommit = false;
  size_t stopAfter = kNoFault;  // operations before the process ends
};

void ConvertAndCheck(const uint8_t* data, size_t size, int level, const Faults& faults) {
  ResetMemoryDisk(kInputPath, data, size, kOutputPath, &kEarlier, faults.faultingRead,
                  faults.writeCap);
  memoryDisk.failCommit = faults.failCommit;
  memoryDisk.stopAfter = faults.stopAfter;
  BackgroundLevel = level;
  int result = ConvertFile(kInputPath);
  const MemoryDisk& disk = memoryDisk;

  CHECK(result == 0 || result == 1);
  CHECK(disk.openHandles == 0);
  CHECK(!disk.temporaryOpen);
  CHECK(disk.commits <= 1);
  CHECK(disk.outputExists);
  // At every moment the name held the earlier file or the whole new output:
  // it changes only by a commit, and a commit puts the temporary file there
  // whole. So whatever the outcome, it now holds one of the two.
  if (result == 0) CHECK(disk.commits == 0);
  if (disk.commits == 0) {
    CHECK(disk.output == kEarlier);
  }

  Expected e = Examine(data, size);
  if (!e.accepted) {
    CHECK(result == 0);
    CHECK(disk.commits == 0);
    return;
  }
  if (disk.commits == 1) {
    CHECK(int64_t(disk.output.size()) == e.length);
    CHECK(disk.output == ExpectedOutput(data, size, e, level));
  }
  if (disk.stopped) return;  // the run ended early: either outcome is sound
  if (disk.readFaultDelivered || e.length > int64_t(faults.writeCap) || faults.failCommit) {
    CHECK(result == 0);
    return;
  }
  CHECK(result == 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // ConvertFile prints the path of every attempt; keep the fuzzer's
  // console for its own reports.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  const char* limit = std::getenv("GRIZZEN_FUZZ_MAX_ROW_BYTES");
  if (limit != nullptr) maxRowBytes = std::strtoll(limit, nullptr, 10);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Expected e = Examine(data, size);
  if (maxRowBytes > 0 && e.accepted &&
      (e.inputStride > maxRowBytes || e.outputStride > maxRowBytes)) {
    return -1;
  }
  uint8_t control = size > 0 ? data[size - 1] : 0;
  Faults faults;
  if (control & 0x08) faults.faultingRead = control & 0x07;
  if (control & 0x10) faults.writeCap = 64 + 8 * size_t(control >> 5);
  faults.failCommit = size > 1 && (data[size - 2] & 1) != 0;
  for (Expansion kind : kEveryExpansion) {
    if (!UseExpansion(kind)) continue;
    ConvertAndCheck(data, size, 1, Faults());
    ConvertAndCheck(data, size, 2, faults);
  }

  // The process ends after operation 0 to 15, which covers every step of a
  // small conversion, from opening the folder to the commit and after.
  Faults stop;
  stop.stopAfter = size > 2 ? data[size - 3] & 0x0F : 0;
  ConvertAndCheck(data, size, 1, stop);
  return 0;
}
