// Standard output in whole lines, and the path line shown safely on a
// terminal. No system header here: this file is built for every system,
// over whichever backend that system has.
#include "common/console.h"

#include <cstdlib>
#include <cstring>

#include "common/utf8.h"
#include "platform/platform.h"

namespace {

// The lines held back until one that would not fit follows, or the run
// ends: whole lines only, in the bytes they go out as (each newline as
// kLineEnd). On a terminal it holds one line, or one piece of a long line,
// while it is written. Plain variables, so that no constructor or destructor
// runs for them.
char block[kOutputBlockSize];
size_t blockUsed = 0;

void WriteBlock() {
  if (blockUsed > 0) PlatformWriteOutput(block, blockUsed);
  blockUsed = 0;
}

size_t LineEndSize() { return std::strlen(kLineEnd); }

// How many bytes text takes on standard output, where each newline goes
// out as kLineEnd.
size_t OutputSize(const char* text, size_t length) {
  size_t extra = LineEndSize() - 1;
  size_t size = length;
  if (extra == 0) return size;
  const char* end = text + length;
  for (const char* at = text;
       (at = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) != nullptr;
       ++at) {
    size += extra;
  }
  return size;
}

// Copies text into out as it goes on standard output, each newline as
// kLineEnd, and returns how many bytes that is (OutputSize of the text).
size_t CopyAsOutput(const char* text, size_t length, char* out) {
  size_t lineEndSize = LineEndSize();
  size_t written = 0;
  for (;;) {
    const char* newline =
        lineEndSize > 1 ? static_cast<const char*>(std::memchr(text, '\n', length)) : nullptr;
    size_t run = newline != nullptr ? size_t(newline - text) : length;
    std::memcpy(out + written, text, run);
    written += run;
    if (newline == nullptr) return written;
    std::memcpy(out + written, kLineEnd, lineEndSize);
    written += lineEndSize;
    text = newline + 1;
    length -= run + 1;
  }
}

// Adds text and a line end to what standard output gets: to the block when
// they fit there, after writing out the block when they would not. Text too
// long for a block goes out alone, in one write of its own.
void AddLine(const char* text, size_t length) {
  size_t lineEndSize = LineEndSize();
  size_t size = OutputSize(text, length) + lineEndSize;
  if (blockUsed + size > kOutputBlockSize) WriteBlock();
  if (size <= kOutputBlockSize) {
    blockUsed += CopyAsOutput(text, length, block + blockUsed);
    std::memcpy(block + blockUsed, kLineEnd, lineEndSize);
    blockUsed += lineEndSize;
    return;
  }
  auto* line = static_cast<char*>(std::malloc(size));
  if (line != nullptr) {
    size_t written = CopyAsOutput(text, length, line);
    std::memcpy(line + written, kLineEnd, lineEndSize);
    PlatformWriteOutput(line, size);
    std::free(line);
    return;
  }
  // Without the memory for one write, the line still goes out alone, in
  // pieces that each fit the block however many newlines they hold.
  size_t piece = kOutputBlockSize / lineEndSize;
  for (size_t start = 0; start < length; start += piece) {
    blockUsed = CopyAsOutput(text + start, length - start < piece ? length - start : piece, block);
    WriteBlock();
  }
  std::memcpy(block, kLineEnd, lineEndSize);
  blockUsed = lineEndSize;
  WriteBlock();
}

// Shows a line on the terminal and writes it out at once: before and after,
// the tool's own words, as they are, and between them the path through
// DisplayForm. A path too long for the block is shown in pieces, each cut
// where no well-formed sequence spans it: before a byte that is not a
// continuation byte, found within three bytes, or else where four
// continuation bytes in a row already rule a sequence out. The line is then
// the same as if the whole path had been shown at once. DisplayForm leaves
// no newline, so the shown bytes need no line ends of their own.
void ShowLine(const char* before, const char* path, size_t length, const char* after) {
  WriteBlock();
  bool utf8 = PlatformTerminalShowsUtf8();
  size_t lineEndSize = LineEndSize();
  size_t beforeLength = std::strlen(before);
  std::memcpy(block, before, beforeLength);
  blockUsed = beforeLength;
  size_t start = 0;
  while (length - start > kOutputBlockSize - lineEndSize - blockUsed) {
    size_t cut = start + (kOutputBlockSize - lineEndSize - blockUsed);
    size_t back = 0;
    while (back < 3 && Utf8IsContinuation(static_cast<unsigned char>(path[cut - back]))) ++back;
    if (!Utf8IsContinuation(static_cast<unsigned char>(path[cut - back]))) cut -= back;
    blockUsed += DisplayForm(path + start, cut - start, block + blockUsed, utf8);
    WriteBlock();
    start = cut;
  }
  blockUsed += DisplayForm(path + start, length - start, block + blockUsed, utf8);
  size_t afterLength = std::strlen(after);
  if (blockUsed + afterLength + lineEndSize > kOutputBlockSize) WriteBlock();
  std::memcpy(block + blockUsed, after, afterLength);
  blockUsed += afterLength;
  std::memcpy(block + blockUsed, kLineEnd, lineEndSize);
  blockUsed += lineEndSize;
  WriteBlock();
}

}  // namespace

size_t DisplayForm(const char* path, size_t length, char* shown, bool utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(path);
  size_t out = 0;
  size_t i = 0;
  while (i < length) {
    unsigned char byte = bytes[i];
    // Only a UTF-8 terminal reads a multi-byte sequence as one character;
    // any other reads every byte as a character of its own.
    size_t sequence = utf8 && byte >= 0x80 ? Utf8SequenceLength(path + i, length - i) : 0;
    bool control = byte < 0x20 || byte == 0x7F ||
                   (sequence == 2 && byte == 0xC2 && bytes[i + 1] <= 0x9F) ||
                   (sequence == 0 && byte >= 0x80 && byte <= 0x9F);
    size_t taken = sequence > 0 ? sequence : 1;
    if (control) {
      shown[out++] = '?';
    } else {
      std::memcpy(shown + out, bytes + i, taken);
      out += taken;
    }
    i += taken;
  }
  return out;
}

void PrintPathLine(const char* path) {
  size_t length = std::strlen(path);
  if (PlatformOutputIsTerminal()) {
    ShowLine("", path, length, "");
  } else {
    AddLine(path, length);
  }
}

void PrintText(const char* text) {
  AddLine(text, std::strlen(text));
  // A terminal shows it at once, as it shows each path line.
  if (PlatformOutputIsTerminal()) WriteBlock();
}

void FlushOutput() { WriteBlock(); }

void PrintStateLine(const char* before, const char* path, const char* after) {
  // The words around the path, each with its tab.
  char head[64];
  char tail[1 + 512];
  size_t headLength = std::strlen(before);
  if (headLength > sizeof head - 2) headLength = sizeof head - 2;
  std::memcpy(head, before, headLength);
  head[headLength++] = '\t';
  head[headLength] = '\0';
  size_t tailLength = 0;
  if (after[0] != '\0') {
    tail[tailLength++] = '\t';
    size_t afterLength = std::strlen(after);
    if (afterLength > sizeof tail - 2) afterLength = sizeof tail - 2;
    std::memcpy(tail + tailLength, after, afterLength);
    tailLength += afterLength;
  }
  tail[tailLength] = '\0';

  size_t pathLength = std::strlen(path);
  if (PlatformOutputIsTerminal()) {
    ShowLine(head, path, pathLength, tail);
    return;
  }
  // Redirected, the line is put together and kept whole like a path line.
  size_t length = headLength + pathLength + tailLength;
  auto* line = static_cast<char*>(std::malloc(length + 1));
  if (line == nullptr) {
    // Without the memory, the path line alone still says which file it was.
    AddLine(path, pathLength);
    return;
  }
  std::memcpy(line, head, headLength);
  std::memcpy(line + headLength, path, pathLength);
  std::memcpy(line + headLength + pathLength, tail, tailLength + 1);
  AddLine(line, length);
  std::free(line);
}
