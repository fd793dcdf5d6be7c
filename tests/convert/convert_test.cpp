// The row arithmetic, the expansion and the output name.
#include "convert/bmp.h"
#include "convert/expand.h"
#include "convert/output_name.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/expansions.h"
#include "support/support.h"

TEST(RowStride, RoundsBitsUpToWholeFourByteWords) {
  struct Case {
    int32_t bits;
    uint32_t stride;
  } cases[] = {
      {0, 0},   {1, 4},   {31, 4},  {32, 4}, {33, 8},  {64, 8},
      {2 * 17, 8},
      {INT32_MAX, 1u << 28},              // the sum is taken as unsigned, without overflow
      {-1, 4},  {-32, 0x1FFFFFFC}, {INT32_MIN, 0x10000000},  // negative counts as the format computes them
  };
  for (const Case& c : cases) EXPECT_EQ(RowStride(c.bits), c.stride) << c.bits;
}

TEST(ExpandRow, MapsSetBitsToWhiteAndClearBitsToTheLevel) {
  struct Case {
    int32_t width;
    int level;
    const char* input;   // at least width/8 + 1 bytes
    const char* output;  // 2 * (width/8 + 1) bytes expected, then untouched bytes
  } cases[] = {
      {8, 1, "A5 00", "DD 77 55 55 EE"},
      {8, 2, "A5 00", "EE BB AA AA EE"},
      {10, 1, "C3 BF", "F5 5F DF FF EE"},          // spare bits expand like pixels
      {1, 1, "80", "D5 55 EE EE"},
      {17, 1, "FF 00 80", "FF FF 55 55 D5 55 EE"},
      {32, 1, "AA AA AA AA 00", "DD DD DD DD DD DD DD DD 55 55 EE"},
      {0, 1, "FF", "FF FF EE"},                    // width 0 still expands one byte
      {8, 6, "0F 00", "AA FF AA AA EE"},           // only the level's low two bits count
      {-8, 1, "FF", "EE EE"},                      // no bytes at all for width/8 + 1 <= 0
  };
  WithEveryExpansion([&] {
    for (const Case& c : cases) {
      Bytes input = Hex(c.input);
      Bytes expected = Hex(c.output);
      Bytes output(expected.size(), 0xEE);
      ExpandRow(input.data(), output.data(), c.width, c.level);
      EXPECT_EQ(ToHex(output), ToHex(expected)) << "width " << c.width << " level " << c.level;
    }
  });
}

TEST(ExpandRow, EveryByteAtEveryLevel) {
  // One row holding every byte value in order, long enough for the widest
  // vector form, checked pixel by pixel.
  uint8_t input[256];
  for (int byte = 0; byte < 256; ++byte) input[byte] = uint8_t(byte);
  WithEveryExpansion([&] {
    for (int level = 0; level < 4; ++level) {
      uint8_t output[512] = {};
      ExpandRow(input, output, 8 * 255 + 7, level);
      for (int byte = 0; byte < 256; ++byte) {
        for (int pixel = 0; pixel < 8; ++pixel) {
          int expected = (byte >> (7 - pixel)) & 1 ? 3 : level;
          int got = (output[2 * byte + pixel / 4] >> (6 - 2 * (pixel % 4))) & 3;
          ASSERT_EQ(got, expected) << "byte " << byte << " pixel " << pixel << " level " << level;
        }
      }
    }
  });
}

TEST(ExpandRows, EveryFormGivesTheBytesOfThePortableOne) {
  // Rows of every length up to a few vectors, and some past 256 bytes, in
  // which row r holds the bytes r, r + 1, r + 2, ...: over 32 rows every
  // byte value passes every place in a vector. Input rows are one or two
  // words longer than the pixels need, as with more bits per pixel. The
  // output buffers start filled with EE and are compared whole, so a byte
  // written outside the rows shows too.
  std::vector<int32_t> widths;
  for (int32_t width = 0; width <= 8 * 80; ++width) widths.push_back(width);
  for (int32_t width = 8 * 287; width <= 8 * 290; ++width) widths.push_back(width);
  constexpr size_t kRows = 32;
  size_t forms = 0;
  for (Expansion kind : kEveryExpansion) {
    const char* reason = nullptr;
    if (kind == Expansion::kPortable) continue;
    if (!ExpansionAvailable(kind, &reason)) {
      std::printf("[ SKIPPED  ] %s: %s\n", ExpansionName(kind), reason);
      continue;
    }
    ++forms;
    for (int32_t width : widths) {
      size_t outStride = RowStride(2 * width);
      for (size_t inStride : {size_t(RowStride(width)), size_t(RowStride(width)) + 8}) {
        Bytes input(inStride * kRows + 4);
        for (size_t r = 0; r < kRows; ++r) {
          for (size_t j = 0; j < inStride; ++j) input[r * inStride + j] = uint8_t(r + j);
        }
        for (int level = 0; level < 4; ++level) {
          Bytes portable(outStride * kRows + 16, 0xEE);
          Bytes vector(portable.size(), 0xEE);
          ASSERT_TRUE(UseExpansion(Expansion::kPortable));
          ExpandRows(input.data(), inStride, portable.data(), outStride, kRows, width, level);
          ASSERT_TRUE(UseExpansion(kind));
          ExpandRows(input.data(), inStride, vector.data(), outStride, kRows, width, level);
          ASSERT_EQ(FirstDifference(vector, portable), -1)
              << ExpansionName(kind) << " rows: width " << width << " input stride " << inStride
              << " level " << level;

          // One row alone, as ExpandRow expands it into a row buffer.
          Bytes one(2 * size_t(width / 8 + 1) + 8, 0xEE);
          Bytes oneVector(one.size(), 0xEE);
          ASSERT_TRUE(UseExpansion(Expansion::kPortable));
          ExpandRow(input.data() + inStride, one.data(), width, level);
          ASSERT_TRUE(UseExpansion(kind));
          ExpandRow(input.data() + inStride, oneVector.data(), width, level);
          ASSERT_EQ(FirstDifference(oneVector, one), -1)
              << ExpansionName(kind) << " row: width " << width << " level " << level;
        }
      }
    }
  }
  if (forms == 0) GTEST_SKIP() << "this processor has no vector form of the expansion";
}

TEST(OutputName, ReplacesTheLastThreeCharacters) {
  struct Case {
    const char* input;
    const char* output;  // nullptr: refused
  } cases[] = {
      {"pic.bmp", "pic.gzn"},
      {"dir/Pic.BMP", "dir/Pic.gzn"},
      {"a.dib", "a.gzn"},
      {"scan1", "scgzn"},
      {".bmp", ".gzn"},
      {"abc", "gzn"},
      {"d/abc", "d/gzn"},
      {"-Abc.bmp", "-Abc.gzn"},
      // Names shorter than three characters would lose part of the folder.
      {"ab", nullptr},
      {"a", nullptr},
      {"", nullptr},
      {"d/ab", nullptr},
      {"long/", nullptr},
  };
  for (const Case& c : cases) {
    PathBuffer output;
    bool made = OutputName(c.input, &output);
    if (c.output == nullptr) {
      EXPECT_FALSE(made) << c.input;
    } else {
      EXPECT_TRUE(made) << c.input;
      EXPECT_STREQ(output.text, c.output) << c.input;
    }
  }
}

TEST(OutputName, ReplacesOnlyWholeCharacters) {
  // Names are UTF-8 here; the bytes "gzn" replaces must be three characters
  // of one byte each, wherever the name sits in a path.
  struct Case {
    const char* input;
    const char* output;  // nullptr: refused
  } cases[] = {
      {"\u03A9mega.bmp", "\u03A9mega.gzn"},
      {"\u65E5\u672C/\u65E5\u672C.bmp", "\u65E5\u672C/\u65E5\u672C.gzn"},
      {"\U0001F600.bmp", "\U0001F600.gzn"},
      {"\u03A9/abc", "\u03A9/gzn"},
      // The suffix would cut a character of two, three or four bytes, or
      // replace one character of three bytes by three.
      {"stra\u00DFe", nullptr},
      {"d/ab\u00E9", nullptr},
      {"\u65E5\u672C", nullptr},
      {"a\U0001F600", nullptr},
      // Bytes that start no complete character are characters of their own:
      // names that are not UTF-8 convert as they always did.
      {"caf\xE9", "cgzn"},
      {"ab\xE2\x82", "agzn"},
      {"abc\xC0\xAF", "abgzn"},
      {"ab\xED\xA0\x80", "abgzn"},  // a surrogate spelt out is not a character
      {"ab\xE0\x80\x80", "abgzn"},  // nor is an overlong form
      {"ab\xF4\x90\x80\x80", "ab\xF4gzn"},  // nor a code point past U+10FFFF
  };
  for (const Case& c : cases) {
    PathBuffer output;
    bool made = OutputName(c.input, &output);
    if (c.output == nullptr) {
      EXPECT_FALSE(made) << c.input;
      EXPECT_STREQ(output.text, "") << c.input;
    } else {
      EXPECT_TRUE(made) << c.input;
      EXPECT_STREQ(output.text, c.output) << c.input;
    }
  }
}

TEST(OutputName, RefusesPathsThatDoNotFitAPathBuffer) {
  std::string fits(kMaxPath - 1, 'x');
  std::string tooLong(kMaxPath, 'x');
  PathBuffer output;
  EXPECT_TRUE(OutputName(fits.c_str(), &output));
  EXPECT_EQ(std::strlen(output.text), kMaxPath - 1);
  EXPECT_FALSE(OutputName(tooLong.c_str(), &output));
}

TEST(BitmapHeaders, DecodeAndEncodeEveryFieldLittleEndian) {
  Bytes bytes = Hex(
      "42 4D 01 02 03 04 05 06 07 08 09 0A 0B 0C"
      "28 00 00 00 FE FF FF FF 00 00 00 80 01 00 01 00 11 12 13 14"
      "21 22 23 24 31 32 33 34 41 42 43 44 02 00 00 00 51 52 53 54");
  BitmapFileHeader file = DecodeFileHeader(bytes.data());
  BitmapInfoHeader info = DecodeInfoHeader(bytes.data() + kFileHeaderSize);
  EXPECT_EQ(file.bfType, kBitmapType);
  EXPECT_EQ(file.bfSize, 0x04030201u);
  EXPECT_EQ(file.bfReserved1, 0x0605);
  EXPECT_EQ(file.bfReserved2, 0x0807);
  EXPECT_EQ(file.bfOffBits, 0x0C0B0A09u);
  EXPECT_EQ(info.biWidth, -2);
  EXPECT_EQ(info.biHeight, INT32_MIN);
  EXPECT_EQ(info.biYPelsPerMeter, 0x44434241);
  EXPECT_EQ(info.biClrImportant, 0x54535251u);
  Bytes again(kHeadersSize);
  EncodeFileHeader(file, again.data());
  EncodeInfoHeader(info, again.data() + kFileHeaderSize);
  EXPECT_EQ(ToHex(again), ToHex(bytes));
}
