// ConvertFile: one monochrome bitmap in, one four-level grey bitmap out, in
// the order of its steps: print the path, open the input, check its headers,
// write the output aside, put it in place.
#include "convert/convert.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "common/console.h"
#include "convert/bmp.h"
#include "convert/expand.h"
#include "convert/output_name.h"
#include "convert/steps.h"
#include "convert/stream.h"
#include "platform/platform.h"

namespace {

// Moves the input to where its pixel rows begin: the header's offset when it
// lies past the palette, otherwise right after the palette (rows never begin
// inside the headers). Stops early at end of file. False on a read error.
bool SkipToPixels(InputStream* input, uint32_t offBits) {
  uint64_t remaining = (offBits > kInputPixelOffset ? offBits : kInputPixelOffset) - kHeadersSize;
  uint8_t scratch[512];
  while (remaining > 0) {
    size_t want = remaining < sizeof scratch ? size_t(remaining) : sizeof scratch;
    size_t delivered = 0;
    if (!StreamRead(input, scratch, want, &delivered)) return false;
    if (delivered == 0) break;
    remaining -= delivered;
  }
  return true;
}

// Every row of a file that has ended is the same: the input row keeps what
// it last held. Writes its expansion once for each row left, doubling the
// copies in the output buffer rather than copying them one by one.
bool RepeatLastRow(OutputStream* output, const Geometry& g, int level, const uint8_t* inputRow,
                   uint8_t* outputRow, int32_t rowsLeft) {
  ExpandRow(inputRow, outputRow, g.width, level);
  size_t stride = g.outputStride;
  while (rowsLeft > 0) {
    uint8_t* space = nullptr;
    size_t free = 0;
    if (!StreamFree(output, &space, &free)) return false;
    size_t rows = free / stride < size_t(rowsLeft) ? free / stride : size_t(rowsLeft);
    if (rows == 0) {
      // The row does not fit what is left of the buffer: it is split.
      if (!StreamWrite(output, outputRow, stride)) return false;
      --rowsLeft;
      continue;
    }
    std::memcpy(space, outputRow, stride);
    for (size_t done = 1; done < rows;) {
      size_t more = done < rows - done ? done : rows - done;
      std::memcpy(space + done * stride, space, more * stride);
      done += more;
    }
    StreamCommit(output, rows * stride);
    rowsLeft -= int32_t(rows);
  }
  return true;
}

// Reads, expands and writes every row. The rows that lie whole in the input
// buffer and fit the free output buffer are expanded there, as many at once
// as both hold, with no copy and no call per row. A row that crosses the end
// of either buffer (or is longer than it) goes through the row buffers:
// read into inputRow, expanded into outputRow, written from there, so that
// both streams always move whole buffers.
//
// The result is the same as reading every row into inputRow: before a row
// is read there, inputRow takes the row before it. So when the file ends
// inside a row, the bytes it no longer delivers keep the previous row's, and
// once it has ended every row left is that same row. A short read at end of
// file is not an error. False on a read error or a failed write.
bool ConvertRows(InputStream* input, OutputStream* output, const Geometry& g, int level,
                 uint8_t* inputRow, uint8_t* outputRow) {
  // Rows of width 0 hold no bytes: there is nothing to read or write, however
  // many the header claims.
  if (g.outputStride == 0) return true;
  size_t inStride = g.inputStride;
  size_t outStride = g.outputStride;
  const uint8_t* previous = nullptr;  // the last row, when it lies in the input buffer
  int32_t row = 0;
  while (row < g.rows) {
    const uint8_t* data = nullptr;
    size_t available = 0;
    uint8_t* space = nullptr;
    size_t free = 0;
    StreamBuffered(input, &data, &available);
    if (!StreamFree(output, &space, &free)) return false;
    size_t rows = free / outStride;
    if (available / inStride < rows) rows = available / inStride;
    if (size_t(g.rows - row) < rows) rows = size_t(g.rows - row);
    if (rows > 0) {
      ExpandRows(data, inStride, space, outStride, rows, g.width, level);
      StreamConsume(input, rows * inStride);
      StreamCommit(output, rows * outStride);
      previous = data + (rows - 1) * inStride;
      row += int32_t(rows);
      continue;
    }
    if (previous != nullptr) std::memcpy(inputRow, previous, inStride);
    previous = nullptr;
    size_t delivered = 0;
    if (!StreamRead(input, inputRow, inStride, &delivered)) return false;
    if (delivered < inStride) {
      return RepeatLastRow(output, g, level, inputRow, outputRow, g.rows - row);
    }
    ExpandRow(inputRow, outputRow, g.width, level);
    if (!StreamWrite(output, outputRow, outStride)) return false;
    ++row;
  }
  return true;
}

// Writes the output in full to a temporary file and puts it in place under
// outputName. Returns 1 on success; otherwise leaves whatever the name held
// before and returns 0.
int WriteOutput(InputStream* input, PlatformFolder* folder, const char* outputName,
                const BitmapHeaders& headers, const Geometry& geometry, int level,
                const RowBuffers& rows) {
  OutputStream output;
  if (!StreamCreateOutput(&output, folder, outputName, input)) return 0;
  StreamReserve(&output, geometry.outputFileSize);
  if (!WriteConversion(input, &output, headers, geometry, level, rows)) {
    StreamDiscardOutput(&output);
    return 0;
  }
  return StreamCommitOutput(&output) ? 1 : 0;
}

// Converts the file called name in an open folder, once its path is printed.
int ConvertInFolder(PlatformFolder* folder, const char* name, int level) {
  PathBuffer outputName;
  if (!OutputName(name, &outputName)) return 0;

  InputStream input;
  if (!StreamOpenInput(&input, folder, name)) return 0;

  int result = 0;
  BitmapHeaders headers;
  Geometry geometry;
  bool readFailed = false;
  RowBuffers rows;
  // The row buffers are obtained before the output is created.
  if (ReadInputHeaders(&input, &headers, &geometry, &readFailed) == kHeadersAccepted &&
      !readFailed && ObtainRowBuffers(geometry, &rows)) {
    result = WriteOutput(&input, folder, outputName.text, headers, geometry, level, rows);
    ReleaseRowBuffers(&rows);
  }
  StreamCloseInput(&input);
  return result;
}

}  // namespace

HeaderFault ReadInputHeaders(InputStream* input, BitmapHeaders* headers, Geometry* geometry,
                             bool* readFailed) {
  uint8_t bytes[kHeadersSize];
  size_t delivered = 0;
  *readFailed = !StreamRead(input, bytes, sizeof bytes, &delivered);
  HeaderFault fault = CheckHeaders(bytes, delivered, headers, geometry);
  if (fault == kHeadersAccepted && !SkipToPixels(input, headers->file.bfOffBits)) {
    *readFailed = true;
  }
  return fault;
}

bool ObtainRowBuffers(const Geometry& geometry, RowBuffers* rows) {
  rows->input = static_cast<uint8_t*>(std::calloc(size_t(geometry.inputStride) + 4, 1));
  rows->output = static_cast<uint8_t*>(std::calloc(size_t(geometry.outputStride) + 4, 1));
  if (rows->input != nullptr && rows->output != nullptr) return true;
  ReleaseRowBuffers(rows);
  return false;
}

void ReleaseRowBuffers(RowBuffers* rows) {
  std::free(rows->input);
  std::free(rows->output);
  rows->input = nullptr;
  rows->output = nullptr;
}

bool WriteConversion(InputStream* input, OutputStream* output, const BitmapHeaders& headers,
                     const Geometry& geometry, int level, const RowBuffers& rows) {
  uint8_t prefix[kOutputPixelOffset];
  BuildOutputPrefix(headers, geometry, prefix);
  return StreamWrite(output, prefix, sizeof prefix) &&
         ConvertRows(input, output, geometry, level, rows.input, rows.output);
}

// The two entry points are where the level set on the command line is read;
// from here on it travels as a parameter.
int ConvertFile(const char* path) {
  PrintPathLine(path);

  // The folder part, separators kept ("/" stays the root), opens as the
  // folder the file is read from and its output written to.
  PathBuffer folderPath;
  if (!CopyPath(&folderPath, path)) return 0;
  size_t nameStart = FileNameStart(folderPath.text);
  folderPath.text[nameStart] = '\0';
  PlatformFolder* folder = PlatformOpenFolder(folderPath.text);
  if (folder == nullptr) return 0;
  int result = ConvertInFolder(folder, path + nameStart, BackgroundLevel);
  PlatformCloseFolder(folder);
  return result;
}

int ConvertFileIn(PlatformFolder* folder, const char* name, const char* path) {
  PrintPathLine(path);
  return ConvertInFolder(folder, name, BackgroundLevel);
}
