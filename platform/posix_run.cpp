// The POSIX backend's run: arguments, the file size limit, the end of the
// process, characters of names, and standard output.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/posix_signals.h"

namespace {

// Whether standard output is a terminal: -1 until first asked. A plain
// variable rather than a function-local static, whose guard would tie the
// program to the C++ runtime library and cost every run its loading.
int outputIsTerminal = -1;

// Whether the terminal shows UTF-8: -1 until first asked.
int terminalShowsUtf8 = -1;

// Whether a character set's name is UTF-8's, spelled "UTF-8" (glibc, the
// BSDs) or "utf8", in either case.
bool IsUtf8Name(const char* name) {
  const char* rest = name;
  for (const char* letters = "utf"; *letters != '\0'; ++letters, ++rest) {
    if ((*rest | 0x20) != *letters) return false;
  }
  if (*rest == '-') ++rest;
  return std::strcmp(rest, "8") == 0;
}

}  // namespace

// Arguments arrive as bytes already, and the terminal shows them as it was
// set up to, so there is nothing to prepare or put back. An output past the
// file size limit is given up like one that does not fit the disk, and the
// run goes on.
bool PlatformStartRun(int*, char***) {
  IgnoreFileSizeSignal();
  return true;
}

// The lines held back are written out at the end.
void PlatformEndRun(int status) {
  FlushOutput();
  std::exit(status);
}

// File names are bytes; where they are text they are UTF-8.
size_t PlatformCharacterSize(const char* text, size_t available) {
  return Utf8CharacterSize(text, available);
}

bool PlatformOutputIsTerminal() {
  if (outputIsTerminal == -1) outputIsTerminal = isatty(STDOUT_FILENO) == 1 ? 1 : 0;
  return outputIsTerminal == 1;
}

// The terminal's character set is the one the locale's character classes
// (LC_CTYPE) name, as the user's other tools take it. Setting that locale
// also changes what the C library takes for a letter or a multibyte
// character; the tool treats names as bytes, so the "C" locale every program
// starts in is put back at once. A locale that cannot be set (no locale data
// for it) counts as not UTF-8: the safe answer.
bool PlatformTerminalShowsUtf8() {
  if (terminalShowsUtf8 == -1) {
    bool utf8 = std::setlocale(LC_CTYPE, "") != nullptr && IsUtf8Name(nl_langinfo(CODESET));
    std::setlocale(LC_CTYPE, "C");
    terminalShowsUtf8 = utf8 ? 1 : 0;
  }
  return terminalShowsUtf8 == 1;
}

const char kLineEnd[] = "\n";

void PlatformWriteOutput(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written == -1 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    count -= size_t(written);
  }
}
