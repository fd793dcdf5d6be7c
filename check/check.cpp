// The checker: the steps of a conversion, in the order ConvertFile takes
// them, each asked why it would stop; then the bytes grizzen would write,
// compared with the output that is there.
#include "check/check.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "common/console.h"
#include "convert/bmp.h"
#include "convert/output_name.h"
#include "convert/steps.h"
#include "convert/stream.h"

namespace {

void Say(CheckResult* result, CheckState state, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Sets the state and its detail.
void Say(CheckResult* result, CheckState state, const char* format, ...) {
  result->state = state;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(result->detail, sizeof result->detail, format, arguments);
  va_end(arguments);
}

// The system's own words for a failure, after what failed.
void SayFailure(CheckResult* result, CheckState state, const char* what,
                const PlatformStatus& status) {
  char words[256];
  PlatformDescribeStatus(status, words, sizeof words);
  Say(result, state, "%s: %s", what, words);
}

// Why a file named name cannot be read, as the platform found it.
void SayNotOpened(CheckResult* result, const PlatformStatus& status) {
  switch (status.failure) {
    case kFailureFolder:
      Say(result, kStateRefused, "a folder, not a file");
      return;
    case kFailureDevice:
      Say(result, kStateRefused, "a device, not a regular file: it is never opened");
      return;
    case kFailureFifo:
      Say(result, kStateRefused, "a FIFO (named pipe), not a regular file: it is never opened");
      return;
    case kFailureSocket:
      Say(result, kStateRefused, "a socket, not a regular file: it is never opened");
      return;
    case kFailureUnsafeName:
      Say(result, kStateRefused,
          "Windows would not take this name as itself (it is a device name such as NUL, CON "
          "or COM1, alone or before an extension; or it holds one of \\ / : * ? \" < > | or a "
          "control character; or it ends in a dot or a space): rename the file");
      return;
    case kFailureUnspellableName:
      Say(result, kStateRefused,
          "the name holds characters this system's code page cannot spell: rename the file, "
          "or use a Windows version that runs the program in UTF-8");
      return;
    default:
      SayFailure(result, kStateRefused, "cannot be opened", status);
      return;
  }
}

// Why the headers are refused, naming the field and its value, and what the
// user can do.
void SayHeaderFault(CheckResult* result, HeaderFault fault, const BitmapHeaders& headers) {
  const BitmapInfoHeader& info = headers.info;
  switch (fault) {
    case kHeadersTooShort:
      Say(result, kStateRefused,
          "too short to be a BMP file: it ends before the 54 bytes of the two headers");
      return;
    case kNotBitmap:
      Say(result, kStateRefused,
          "not a BMP file: it starts with the bytes %02X %02X, not \"BM\" (42 4D)",
          unsigned(headers.file.bfType & 0xFF), unsigned(headers.file.bfType >> 8));
      return;
    case kInfoHeaderTooSmall:
      Say(result, kStateRefused,
          "biSize is %" PRIu32 "; grizzen needs an info header of at least 40 bytes: save the "
          "file again as a Windows BMP",
          info.biSize);
      return;
    case kColourCountNotTwo:
      Say(result, kStateRefused,
          "biClrUsed is %" PRIu32 "; grizzen needs exactly 2: save the file again as a "
          "two-colour (1-bit) BMP that states its colour count",
          info.biClrUsed);
      return;
    case kNoRows:
      if (info.biBitCount == 0) {
        Say(result, kStateRefused, "biBitCount is 0, which gives rows of no bytes");
      } else {
        Say(result, kStateRefused, "biWidth is %" PRId32 "; a width cannot be negative",
            info.biWidth);
      }
      return;
    case kMostNegativeHeight:
      Say(result, kStateRefused,
          "biHeight is %" PRId32 ", whose row count has no 32-bit value", info.biHeight);
      return;
    case kRowTooLong:
    case kOutputTooLarge:
      Say(result, kStateRefused,
          "too large for the output format: biWidth %" PRId32 ", biHeight %" PRId32
          " and biBitCount %u need more than 2^31 - 1 %s",
          info.biWidth, info.biHeight, unsigned(info.biBitCount),
          fault == kRowTooLong ? "bits in a row" : "bytes in the output");
      return;
    case kHeadersAccepted:
      return;
  }
}

// Why the output name cannot take the output. The detail is printed as the
// tool's own words, never through the path's display rule, so the name is
// put in it as a terminal is to show it: a name may hold control characters.
void SayOutputNameTaken(CheckResult* result, const char* name, const PlatformStatus& status) {
  // The rule for C1 controls follows the terminal's character set; a file or
  // a pipe is taken to read UTF-8, so such names stay readable there.
  bool utf8 = !PlatformOutputIsTerminal() || PlatformTerminalShowsUtf8();
  char outputName[kMaxPath];
  outputName[DisplayForm(name, std::strlen(name), outputName, utf8)] = '\0';
  switch (status.failure) {
    case kFailureFolder:
      Say(result, kStateRefused, "the output name %s is a folder: move it away", outputName);
      return;
    case kFailureDevice:
    case kFailureFifo:
    case kFailureSocket:
      Say(result, kStateRefused,
          "the output name %s is a device, a FIFO or a socket: it is never replaced", outputName);
      return;
    case kFailureReadOnly:
      Say(result, kStateRefused,
          "the output %s is marked read-only: clear the mark to let grizzen replace it",
          outputName);
      return;
    case kFailureIsInput:
      Say(result, kStateRefused,
          "the output name %s is the input itself: the input's name already ends in \"gzn\", "
          "or the output name is a link to it",
          outputName);
      return;
    default:
      SayFailure(result, kStateRefused, "the output name cannot be looked at", status);
      return;
  }
}

// Compares existing with the bytes grizzen writes for input, whose headers
// were read and which stands at its pixel rows, at level; *offset is where
// they part.
StreamComparison CompareWithConversion(InputStream* input, const BitmapHeaders& headers,
                                       const Geometry& geometry, int level,
                                       PlatformFile* existing, unsigned long long* offset) {
  StreamComparison comparison = kExistingUnread;
  RowBuffers rows;
  OutputStream compare;
  if (ObtainRowBuffers(geometry, &rows)) {
    if (StreamCompareOutput(&compare, existing)) {
      WriteConversion(input, &compare, headers, geometry, level, rows);
      comparison = StreamEndComparison(&compare, offset);
    }
    ReleaseRowBuffers(&rows);
  }
  return comparison;
}

// Whether the output called outputName holds exactly the bytes grizzen
// writes at level for the input called name, both opened afresh.
bool MatchesAtLevel(PlatformFolder* folder, const char* name, const char* outputName,
                    int level) {
  PlatformFile* existing = PlatformOpenShared(folder, outputName, nullptr);
  if (existing == nullptr) return false;
  StreamComparison comparison = kExistingUnread;
  InputStream input;
  if (StreamOpenShared(&input, folder, name, nullptr)) {
    BitmapHeaders headers;
    Geometry geometry;
    bool readFailed = false;
    unsigned long long offset = 0;
    if (ReadInputHeaders(&input, &headers, &geometry, &readFailed) == kHeadersAccepted &&
        !readFailed) {
      comparison = CompareWithConversion(&input, headers, geometry, level, existing, &offset);
    }
    StreamCloseInput(&input);
  }
  PlatformClose(existing);
  return comparison == kSameBytes;
}

// Compares the output with what grizzen writes now from input (its headers
// read, the stream at its pixel rows), and says how it differs.
void CompareOutput(PlatformFolder* folder, const char* name, const char* outputName, int level,
                   InputStream* input, const BitmapHeaders& headers, const Geometry& geometry,
                   CheckResult* result) {
  PlatformStatus status = {kFailureNone, 0};
  PlatformFile* existing = PlatformOpenShared(folder, outputName, &status);
  if (existing == nullptr && status.failure == kFailureNotFound) {
    // Nothing there, or a link that leads nowhere: grizzen would put the
    // output in its place.
    result->state = kStateMissing;
    result->detail[0] = '\0';
    return;
  }
  if (existing == nullptr) {
    SayFailure(result, kStateDiffers, "the output cannot be read to compare", status);
    return;
  }
  unsigned long long offset = 0;
  StreamComparison comparison =
      CompareWithConversion(input, headers, geometry, level, existing, &offset);
  PlatformClose(existing);
  if (comparison == kSameBytes) {
    result->state = kStateConverted;
    result->detail[0] = '\0';
    return;
  }
  unsigned long long size = geometry.outputFileSize;
  switch (comparison) {
    case kExistingShorter:
      Say(result, kStateDiffers, "the output is shorter than it should be: %llu of %llu bytes",
          offset, size);
      return;
    case kExistingLonger:
      Say(result, kStateDiffers, "the output is longer than the %llu bytes it should hold",
          size);
      return;
    case kExistingUnread:
      Say(result, kStateDiffers, "the output or the input could not be read to compare");
      return;
    default:
      break;
  }
  int other = level == 2 ? 1 : 2;
  if (MatchesAtLevel(folder, name, outputName, other)) {
    Say(result, kStateDiffers, "the output was made at level %d; this check asks for level %d",
        other, level);
  } else if (offset < kOutputPixelOffset) {
    Say(result, kStateDiffers,
        "the output's headers are not those this input gives: made from a different input");
  } else {
    unsigned long long stride = geometry.outputStride > 0 ? geometry.outputStride : 1;
    unsigned long long row = (offset - kOutputPixelOffset) / stride + 1;
    Say(result, kStateDiffers,
        "the output differs from byte %llu on (row %llu as stored): made from a different input",
        offset, row);
  }
}

// The steps of ConvertInFolder, in its order.
void CheckInFolder(PlatformFolder* folder, const char* name, int level, CheckResult* result) {
  PathBuffer outputName;
  if (!OutputName(name, &outputName)) {
    Say(result, kStateRefused,
        "no output name can be formed: the name needs at least three characters, the last "
        "three of one byte each, to be replaced by \"gzn\"");
    return;
  }
  PlatformStatus status = {kFailureNone, 0};
  InputStream input;
  if (!StreamOpenShared(&input, folder, name, &status)) {
    SayNotOpened(result, status);
    return;
  }
  BitmapHeaders headers;
  Geometry geometry;
  bool readFailed = false;
  HeaderFault fault = ReadInputHeaders(&input, &headers, &geometry, &readFailed);
  if (readFailed) {
    Say(result, kStateMissing, "the input could not be read");
  } else if (fault != kHeadersAccepted) {
    SayHeaderFault(result, fault, headers);
  } else if (!PlatformMayReplace(folder, outputName.text, StreamInputFile(&input), &status)) {
    if (status.failure == kFailureReadOnly) {
      // grizzen never replaces a read-only output, but it makes one itself
      // from a read-only input: that one is converted when it holds what
      // grizzen writes now.
      CompareOutput(folder, name, outputName.text, level, &input, headers, geometry, result);
      if (result->state != kStateConverted) SayOutputNameTaken(result, outputName.text, status);
    } else {
      SayOutputNameTaken(result, outputName.text, status);
    }
  } else {
    // The name is free, or holds what grizzen would replace: its output of
    // an earlier run, or anything else.
    CompareOutput(folder, name, outputName.text, level, &input, headers, geometry, result);
  }
  StreamCloseInput(&input);
}

}  // namespace

const char* StateWord(CheckState state) {
  switch (state) {
    case kStateConverted:
      return "converted";
    case kStateRefused:
      return "refused";
    case kStateMissing:
      return "missing";
    case kStateDiffers:
      return "differs";
    case kStateUnlisted:
      return "unlisted";
  }
  return "";
}

void CheckFile(const char* path, int level, CheckResult* result) {
  PathBuffer folderPath;
  if (!CopyPath(&folderPath, path)) {
    Say(result, kStateRefused,
        "the path is longer than %u characters, the most a path may have",
        unsigned(kMaxPath - 1));
    return;
  }
  size_t nameStart = FileNameStart(folderPath.text);
  folderPath.text[nameStart] = '\0';
  PlatformStatus status = {kFailureNone, 0};
  PlatformFolder* folder = PlatformOpenFolder(folderPath.text, &status);
  if (folder == nullptr) {
    SayFailure(result, kStateRefused, "its folder cannot be opened", status);
    return;
  }
  CheckInFolder(folder, path + nameStart, level, result);
  PlatformCloseFolder(folder);
}

void CheckFileIn(PlatformFolder* folder, const char* name, int level, CheckResult* result) {
  CheckInFolder(folder, name, level, result);
}

void DescribeUnlisted(const PlatformStatus& status, CheckResult* result) {
  switch (status.failure) {
    case kFailurePathTooLong:
      Say(result, kStateUnlisted,
          "its path is longer than a folder's may be to be listed: nothing in it was tried");
      return;
    case kFailureUnsafeName:
    case kFailureUnspellableName:
      Say(result, kStateUnlisted,
          "its name cannot lead into it on this system (a character the system would take "
          "otherwise or cannot spell): rename it");
      return;
    case kFailureNotFound:
      if (status.code == 0) {
        Say(result, kStateUnlisted,
            "it was moved or replaced while it was walked: the rest of it was not tried");
        return;
      }
      break;
    default:
      break;
  }
  SayFailure(result, kStateUnlisted, "cannot be listed", status);
}
