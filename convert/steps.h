// The steps of one conversion after its input is open, shared by
// ConvertFile, which writes the output, and the checker, which compares the
// same bytes with an output already there.
#pragma once

#include <cstdint>

#include "convert/bmp.h"
#include "convert/stream.h"

// Reads and checks the headers and moves to the pixel rows. Returns the rule
// the headers break, or kHeadersAccepted; *readFailed tells a read error
// (reported as kHeadersTooShort when it struck within the headers).
HeaderFault ReadInputHeaders(InputStream* input, BitmapHeaders* headers, Geometry* geometry,
                             bool* readFailed);

// The two row buffers of a conversion, each with four spare bytes: the
// expansion reads one byte past a row whose width is a multiple of 32 and
// writes two past one whose width is a multiple of 16. Zero-filled, so
// bytes a truncated file never delivers read as clear pixels, and bytes the
// expansion never writes stay 0.
struct RowBuffers {
  uint8_t* input;
  uint8_t* output;
};

// Obtains both buffers for rows of that geometry; false, with nothing
// obtained, when memory is short.
bool ObtainRowBuffers(const Geometry& geometry, RowBuffers* rows);
void ReleaseRowBuffers(RowBuffers* rows);

// Passes every byte of the output to output, in order: the 70-byte prefix,
// then each row read from input (positioned at its pixel rows) expanded at
// level. False on a read error or when output fails.
bool WriteConversion(InputStream* input, OutputStream* output, const BitmapHeaders& headers,
                     const Geometry& geometry, int level, const RowBuffers& rows);
