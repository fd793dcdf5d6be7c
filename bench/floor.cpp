// The floor grizzen is measured against: a plain user-space copy that moves
// the same bytes as a conversion and does nothing else.
//
//     floor [--safe] in.bmp...
//
// For each input it reads the file in 64 KiB blocks and, in step with the
// reads, writes exactly as many bytes as grizzen would write for it (the
// 70-byte prefix and 2 bits per pixel, worked out from the bitmap's header),
// copied from the blocks read, to the name grizzen would use (the last three
// characters replaced by "gzn"), created or truncated. With --safe each output
// is written to a temporary file first and renamed over the name: an unnamed
// O_TMPFILE linked in through /proc/self/fd where the system allows it, else
// a hidden named file beside the output. Exit status 1 if any file failed.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr size_t kBlock = 64 << 10;
uint8_t gIn[kBlock];
// Outputs are at most a little over twice as long as their inputs.
uint8_t gOut[3 * kBlock];

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t Stride(int64_t bits) { return (bits + 31) / 32 * 4; }

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Creates where the output will be written; *named is the hidden name when
// the output goes through one, empty otherwise.
int CreateOutput(const char* out, bool safe, char* named, size_t namedSize) {
  named[0] = 0;
  if (!safe) return open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  char dir[4096];
  const char* slash = strrchr(out, '/');
  if (slash == nullptr) {
    strcpy(dir, ".");
  } else {
    snprintf(dir, sizeof dir, "%.*s", int(slash - out), out);
  }
#ifdef O_TMPFILE
  int fd = open(dir, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
#endif
  snprintf(named, namedSize, "%s/.%s.%d.tmp", dir, slash ? slash + 1 : out, int(getpid()));
  return open(named, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Puts a safely written output in place under its name.
bool PlaceOutput(int fd, const char* out, const char* named) {
  if (named[0] != 0) return rename(named, out) == 0;
  char proc[64];
  char link[4200];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  snprintf(link, sizeof link, "%s.%d.link", out, int(getpid()));
  if (linkat(AT_FDCWD, proc, AT_FDCWD, link, AT_SYMLINK_FOLLOW) != 0) return false;
  if (rename(link, out) != 0) {
    unlink(link);
    return false;
  }
  return true;
}

bool CopyOne(const char* in, bool safe) {
  size_t length = strlen(in);
  if (length < 3 || length >= 4000) return false;
  char out[4096];
  memcpy(out, in, length - 3);
  memcpy(out + length - 3, "gzn", 4);

  int input = open(in, O_RDONLY | O_CLOEXEC);
  if (input < 0) return false;
  char named[4300];
  int output = CreateOutput(out, safe, named, sizeof named);
  bool ok = output >= 0;
  // The sizes grizzen would read and write, from the header in the first block.
  int64_t inputSize = 0;
  int64_t outputSize = 0;
  int64_t read = 0;
  int64_t written = 0;
  while (ok) {
    ssize_t got = ::read(input, gIn, kBlock);
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (read == 0 && got >= 54) {
      int64_t width = int32_t(Le32(gIn + 18));
      int64_t height = int32_t(Le32(gIn + 22));
      int64_t bits = gIn[28] | gIn[29] << 8;
      if (width < 0 || height < 0) height = width = 0;
      inputSize = 62 + Stride(bits * width) * height;
      outputSize = 70 + Stride(2 * width) * height;
    }
    read += got;
    int64_t due = inputSize > 0 ? outputSize * (read < inputSize ? read : inputSize) / inputSize
                                : outputSize;
    size_t n = size_t(due - written);
    if (n > sizeof gOut) n = sizeof gOut;
    for (size_t done = 0; done < n; done += size_t(got)) {
      memcpy(gOut + done, gIn, n - done < size_t(got) ? n - done : size_t(got));
    }
    ok = WriteAll(output, gOut, n);
    written += int64_t(n);
  }
  // An input shorter than its header says still gives a whole output.
  while (ok && written < outputSize) {
    size_t n = outputSize - written < int64_t(sizeof gOut) ? size_t(outputSize - written)
                                                           : sizeof gOut;
    ok = WriteAll(output, gOut, n);
    written += int64_t(n);
  }
  if (ok && safe) ok = PlaceOutput(output, out, named);
  if (output >= 0 && close(output) != 0) ok = false;
  if (!ok && named[0] != 0) unlink(named);
  close(input);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool safe = false;
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--safe") == 0) {
      safe = true;
      continue;
    }
    if (!CopyOne(argv[i], safe)) status = 1;
  }
  return status;
}
