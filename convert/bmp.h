// The BMP records as bytes, the row arithmetic of the format, and the rules
// an input's headers must meet.
#pragma once

#include <cstddef>
#include <cstdint>

// The BMP file header, 14 bytes on disk.
struct BitmapFileHeader {
  uint16_t bfType;
  uint32_t bfSize;
  uint16_t bfReserved1;
  uint16_t bfReserved2;
  uint32_t bfOffBits;
};

// The BMP info header, 40 bytes on disk.
struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
constexpr uint16_t kBitmapType = 0x4D42;  // the bytes 'B' 'M'

// Where the pixel rows of a monochrome input begin: after the headers and
// the two-entry palette, unless the header points further on.
constexpr uint32_t kInputPixelOffset = 62;
// Where the pixel rows of every output begin: after the headers and GreyRamp.
constexpr uint32_t kOutputPixelOffset = 70;

// The output palette: black, dark grey, light grey, white, as blue, green,
// red, reserved.
extern const uint8_t GreyRamp[16];

// Field-by-field little-endian codecs; bytes points at kFileHeaderSize or
// kInfoHeaderSize bytes.
BitmapFileHeader DecodeFileHeader(const uint8_t* bytes);
BitmapInfoHeader DecodeInfoHeader(const uint8_t* bytes);
void EncodeFileHeader(const BitmapFileHeader& header, uint8_t* bytes);
void EncodeInfoHeader(const BitmapInfoHeader& header, uint8_t* bytes);

// The bytes of one stored row of that many bits, rounded up to a multiple
// of 32 bits, computed on signed 32-bit numbers.
uint32_t RowStride(int32_t bits);

// The two headers of an input, as read.
struct BitmapHeaders {
  BitmapFileHeader file;
  BitmapInfoHeader info;
};

// What the headers of an acceptable input tell the conversion.
struct Geometry {
  uint32_t inputStride;
  uint32_t outputStride;
  int32_t width;
  int32_t rows;             // how many rows the file holds, whichever way up
  uint32_t outputFileSize;  // the size of the whole output
};

// Why the headers of an input are refused, in the order they are checked;
// kHeadersAccepted when they are not.
enum HeaderFault {
  kHeadersAccepted,
  kHeadersTooShort,      // the file ends before the 54 bytes of the two headers
  kNotBitmap,            // bfType is not "BM"
  kInfoHeaderTooSmall,   // biSize is less than 40
  kColourCountNotTwo,    // biClrUsed is not exactly 2
  kNoRows,               // biBitCount is 0 or biWidth is negative
  kMostNegativeHeight,   // biHeight is -2^31, whose magnitude has no 32-bit value
  kRowTooLong,           // a row of more than 2^31 - 1 bits, in or out
  kOutputTooLarge,       // an output of more than 2^31 - 1 bytes
};

// Decodes the headers from the first length bytes of a file and checks them,
// refusing every header whose sizes the format's 32-bit arithmetic cannot
// state. All products are taken in 64 bits. On acceptance fills geometry.
//
// A negative height means the rows are stored from the top down. They are
// converted in file order all the same, and the output keeps the negative
// height, so it stays top-down; either way it holds |height| rows.
HeaderFault CheckHeaders(const uint8_t* bytes, size_t length, BitmapHeaders* headers,
                         Geometry* geometry);

// The output's 70-byte prefix: the input's headers rewritten for 2 bits per
// pixel and four colours, then GreyRamp.
void BuildOutputPrefix(const BitmapHeaders& headers, const Geometry& geometry, uint8_t* prefix);
