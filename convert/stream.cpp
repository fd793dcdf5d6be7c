// Buffered streams over the platform layer's raw reads and writes. No system
// header here: this file is built for every system, over whichever backend
// that system has.
#include "convert/stream.h"

#include <cstdlib>
#include <cstring>

namespace {

size_t Smaller(size_t a, size_t b) { return a < b ? a : b; }

// Reads into the free end of the buffer, as much as fits. A read that
// delivers less than it was asked for has met the end of the file, so no
// read is spent on learning it again; bytes delivered before an error stay
// buffered.
bool ReadMore(InputStream* stream) {
  size_t delivered = 0;
  size_t wanted = stream->capacity - stream->end;
  bool read = PlatformRead(stream->file, stream->buffer + stream->end, wanted, &delivered);
  stream->end += delivered;
  if (read && delivered < wanted) stream->ended = true;
  return read;
}

// Compares count bytes with the next bytes of the existing file, a buffer at
// a time. False at the first difference, the end of the existing file or a
// read error, with the stream's comparison saying which.
bool Compare(OutputStream* stream, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    size_t want = Smaller(count, stream->capacity);
    size_t delivered = 0;
    if (!PlatformRead(stream->existing, stream->existingBuffer, want, &delivered)) {
      stream->comparison = kExistingUnread;
      return false;
    }
    if (std::memcmp(stream->existingBuffer, bytes, delivered) != 0) {
      size_t same = 0;
      while (stream->existingBuffer[same] == bytes[same]) ++same;
      stream->matched += same;
      stream->comparison = kDifferentBytes;
      return false;
    }
    stream->matched += delivered;
    if (delivered < want) {
      stream->comparison = kExistingShorter;
      return false;
    }
    bytes += want;
    count -= want;
  }
  return true;
}

// Passes count bytes on: writes them, or compares them.
bool Deliver(OutputStream* stream, const uint8_t* bytes, size_t count) {
  if (stream->existing != nullptr) return Compare(stream, bytes, count);
  return PlatformWrite(stream->file, bytes, count);
}

// Writes out every buffered byte. Once a write has failed, nothing more is
// written: the bytes after a gap would land in the wrong place.
bool Flush(OutputStream* stream) {
  if (stream->failed) return false;
  if (stream->used > 0 && !Deliver(stream, stream->buffer, stream->used)) {
    stream->failed = true;
  }
  stream->used = 0;
  return !stream->failed;
}

// Obtains the buffer, then opens the file the way open does.
bool OpenInput(InputStream* stream, PlatformFolder* folder, const char* name,
               PlatformFile* (*open)(PlatformFolder*, const char*, PlatformStatus*),
               PlatformStatus* status, size_t capacity) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(capacity));
  if (buffer == nullptr) {
    if (status != nullptr) *status = PlatformStatus{kFailureOther, 0};
    return false;
  }
  PlatformFile* file = open(folder, name, status);
  if (file == nullptr) {
    std::free(buffer);
    return false;
  }
  *stream = InputStream{file, buffer, capacity, 0, 0, false};
  return true;
}

}  // namespace

bool StreamOpenInput(InputStream* stream, PlatformFolder* folder, const char* name,
                     size_t capacity) {
  return OpenInput(stream, folder, name, PlatformOpenForReading, nullptr, capacity);
}

bool StreamOpenShared(InputStream* stream, PlatformFolder* folder, const char* name,
                      PlatformStatus* status, size_t capacity) {
  return OpenInput(stream, folder, name, PlatformOpenShared, status, capacity);
}

PlatformFile* StreamInputFile(const InputStream* stream) { return stream->file; }

bool StreamRead(InputStream* stream, void* buffer, size_t count, size_t* delivered) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  bool read = true;
  while (total < count) {
    size_t buffered = stream->end - stream->start;
    if (buffered > 0) {
      size_t take = Smaller(buffered, count - total);
      std::memcpy(bytes + total, stream->buffer + stream->start, take);
      stream->start += take;
      total += take;
      continue;
    }
    if (stream->ended) break;
    stream->start = stream->end = 0;
    if (count - total >= stream->capacity) {
      // Too large to gain from the buffer: straight into the caller's.
      size_t got = 0;
      read = PlatformRead(stream->file, bytes + total, count - total, &got);
      if (read && got < count - total) stream->ended = true;
      total += got;
    } else {
      read = ReadMore(stream);
    }
    if (!read) break;
  }
  *delivered = total;
  return read;
}

void StreamBuffered(const InputStream* stream, const uint8_t** data, size_t* available) {
  *data = stream->buffer + stream->start;
  *available = stream->end - stream->start;
}

void StreamConsume(InputStream* stream, size_t count) { stream->start += count; }

void StreamCloseInput(InputStream* stream) {
  PlatformClose(stream->file);
  std::free(stream->buffer);
  *stream = InputStream{};
}

bool StreamCreateOutput(OutputStream* stream, PlatformFolder* folder, const char* name,
                        InputStream* input, size_t capacity) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(capacity));
  if (buffer == nullptr) return false;
  PlatformFile* file = PlatformCreateOutput(folder, name, input->file);
  if (file == nullptr) {
    std::free(buffer);
    return false;
  }
  *stream = OutputStream{file, buffer, capacity, 0, false, nullptr, nullptr, 0, kSameBytes};
  return true;
}

void StreamReserve(OutputStream* stream, unsigned long long size) {
  if (stream->file != nullptr) PlatformReserve(stream->file, size);
}

bool StreamWrite(OutputStream* stream, const void* buffer, size_t count) {
  auto* bytes = static_cast<const uint8_t*>(buffer);
  while (count > 0 && !stream->failed) {
    if (stream->used == 0 && count >= stream->capacity) {
      // Too large to gain from the buffer: straight from the caller's.
      if (!Deliver(stream, bytes, count)) stream->failed = true;
      break;
    }
    size_t take = Smaller(count, stream->capacity - stream->used);
    std::memcpy(stream->buffer + stream->used, bytes, take);
    stream->used += take;
    bytes += take;
    count -= take;
    if (stream->used == stream->capacity) Flush(stream);
  }
  return !stream->failed;
}

bool StreamFree(OutputStream* stream, uint8_t** space, size_t* available) {
  *space = stream->buffer + stream->used;
  *available = stream->capacity - stream->used;
  return !stream->failed;
}

void StreamCommit(OutputStream* stream, size_t count) { stream->used += count; }

bool StreamCommitOutput(OutputStream* stream) {
  bool committed = false;
  if (Flush(stream)) {
    committed = PlatformCommitOutput(stream->file);
  } else {
    PlatformDiscardOutput(stream->file);
  }
  std::free(stream->buffer);
  *stream = OutputStream{};
  return committed;
}

void StreamDiscardOutput(OutputStream* stream) {
  PlatformDiscardOutput(stream->file);
  std::free(stream->buffer);
  *stream = OutputStream{};
}

bool StreamCompareOutput(OutputStream* stream, PlatformFile* existing, size_t capacity) {
  auto* buffer = static_cast<uint8_t*>(std::malloc(capacity));
  auto* existingBuffer = static_cast<uint8_t*>(std::malloc(capacity));
  if (buffer == nullptr || existingBuffer == nullptr) {
    std::free(buffer);
    std::free(existingBuffer);
    return false;
  }
  *stream = OutputStream{nullptr, buffer, capacity, 0, false, existing, existingBuffer, 0,
                         kSameBytes};
  return true;
}

StreamComparison StreamEndComparison(OutputStream* stream, unsigned long long* offset) {
  if (Flush(stream)) {
    // Every byte written was there: the existing file must end here too.
    uint8_t probe = 0;
    size_t delivered = 0;
    if (!PlatformRead(stream->existing, &probe, 1, &delivered)) {
      stream->comparison = kExistingUnread;
    } else if (delivered > 0) {
      stream->comparison = kExistingLonger;
    }
  }
  auto comparison = StreamComparison(stream->comparison);
  *offset = stream->matched;
  std::free(stream->buffer);
  std::free(stream->existingBuffer);
  *stream = OutputStream{};
  return comparison;
}
