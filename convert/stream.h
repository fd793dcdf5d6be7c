// Buffered reading and writing over the platform layer's files. Built only
// on the functions of platform.h, so every system gets it unchanged: the
// number of system calls depends on the bytes moved, not on how many pieces
// the caller moves them in.
//
// Each stream owns one fixed buffer, obtained when the file is opened and
// released when it is closed, and moves whole buffers: the file is read and
// written one full buffer at a time (only the last write is shorter, and a
// piece longer than the buffer goes straight through), so file offsets stay
// aligned to the buffer size. The records are plain so that they can live
// on the caller's stack; callers use them only through these functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The buffer of each open stream, unless the caller asks for another size.
constexpr size_t kStreamBufferSize = 64 * 1024;

struct InputStream {
  PlatformFile* file;
  uint8_t* buffer;   // capacity bytes
  size_t capacity;
  size_t start;      // first buffered byte not yet consumed
  size_t end;        // one past the last buffered byte
  bool ended;        // the file has delivered its last byte
};

struct OutputStream {
  PlatformFile* file;
  uint8_t* buffer;   // capacity bytes
  size_t capacity;
  size_t used;       // bytes waiting to be written
  bool failed;       // a write has failed (or, comparing, a difference was found): no more
  // Comparing instead of writing: the file whose bytes are compared, a
  // buffer of capacity bytes for them, how many matched so far, and what
  // ended the comparison.
  PlatformFile* existing;
  uint8_t* existingBuffer;
  unsigned long long matched;
  int comparison;    // a StreamComparison
};

// What a comparison found, for the bytes written up to the end.
enum StreamComparison {
  kSameBytes,        // so far, every byte written was there
  kDifferentBytes,   // a byte differs at the offset StreamEndComparison gives
  kExistingShorter,  // the existing file ended first
  kExistingLonger,   // the existing file holds more bytes than were written
  kExistingUnread,   // reading the existing file failed
};

// Opens the file called name in folder for reading, as
// PlatformOpenForReading does, and obtains its buffer. False, with nothing
// left open, on failure.
bool StreamOpenInput(InputStream* stream, PlatformFolder* folder, const char* name,
                     size_t capacity = kStreamBufferSize);

// Opens the file called name in folder as PlatformOpenShared does, for
// reading without standing in the way of a conversion, and obtains its
// buffer. False, with nothing left open and status saying why, on failure.
bool StreamOpenShared(InputStream* stream, PlatformFolder* folder, const char* name,
                      PlatformStatus* status, size_t capacity = kStreamBufferSize);

// The file a stream reads, for the platform calls that compare files.
PlatformFile* StreamInputFile(const InputStream* stream);

// Reads up to count bytes, with the contract of PlatformRead: at end of file
// it succeeds delivering fewer bytes or none, bytes not delivered leave the
// buffer as it was, and it returns false only on an error.
bool StreamRead(InputStream* stream, void* buffer, size_t count, size_t* delivered);

// Offers the bytes already buffered, without reading: *data points at them
// and *available says how many there are (possibly none). They stay in
// place until the next read on the stream.
void StreamBuffered(const InputStream* stream, const uint8_t** data, size_t* available);

// Consumes count of the bytes StreamBuffered offered.
void StreamConsume(InputStream* stream, size_t count);

// Closes the file and releases the buffer.
void StreamCloseInput(InputStream* stream);

// Starts the output called name in folder, made from input, as
// PlatformCreateOutput does, and obtains its buffer. False, with nothing
// left open, on failure.
bool StreamCreateOutput(OutputStream* stream, PlatformFolder* folder, const char* name,
                        InputStream* input, size_t capacity = kStreamBufferSize);

// Tells the output how many bytes it will hold in all, as PlatformReserve
// does: only a hint.
void StreamReserve(OutputStream* stream, unsigned long long size);

// Writes count bytes. False when the bytes, or any earlier ones, could not
// be written.
bool StreamWrite(OutputStream* stream, const void* buffer, size_t count);

// Offers the free part of the buffer, without writing: *space points at it
// and *available says how many bytes it holds. The caller fills some of them
// and passes them on with StreamCommit. False when a write has failed.
bool StreamFree(OutputStream* stream, uint8_t** space, size_t* available);

// Passes on count bytes that the caller put at the start of the free space.
// They are written out when the buffer is next found full by StreamWrite, or
// at close.
void StreamCommit(OutputStream* stream, size_t count);

// Writes out what is buffered and puts the output in place under its name,
// as PlatformCommitOutput does; releases the buffer. False, with the name
// left as it was, when any byte written to the stream could not be stored
// or the output was refused its name.
bool StreamCommitOutput(OutputStream* stream);

// Gives up the output, leaving its name as it was; releases the buffer.
void StreamDiscardOutput(OutputStream* stream);

// Starts a stream that compares instead of writing: every byte written to
// it is compared, in order, with the next byte of existing, which the stream
// reads in buffers of capacity bytes. The first difference fails the stream
// as a failed write would, so the writer stops early. existing stays the
// caller's. False, with nothing obtained, when the buffers cannot be had.
bool StreamCompareOutput(OutputStream* stream, PlatformFile* existing,
                         size_t capacity = kStreamBufferSize);

// Ends a comparison: compares what is still buffered, looks whether existing
// holds more, releases the buffers, and says what was found; *offset is
// where the first difference lies (or where the shorter file ended).
StreamComparison StreamEndComparison(OutputStream* stream, unsigned long long* offset);
