// The POSIX backend's run: arguments, the file size limit, the end of the
// process, characters of names, and what standard output is.
#include <unistd.h>

#include <cstdlib>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/posix_signals.h"

namespace {

// Whether standard output is a terminal: -1 until first asked. A plain
// variable rather than a function-local static, whose guard would tie the
// program to the C++ runtime library and cost every run its loading.
int outputIsTerminal = -1;

}  // namespace

// Arguments arrive as bytes already, and the terminal shows them as it was
// set up to, so there is nothing to prepare or put back. An output past the
// file size limit is given up like one that does not fit the disk, and the
// run goes on.
bool PlatformStartRun(int*, char***) {
  IgnoreFileSizeSignal();
  return true;
}

void PlatformEndRun(int status) { std::exit(status); }

// File names are bytes; where they are text they are UTF-8.
size_t PlatformCharacterSize(const char* text, size_t available) {
  return Utf8CharacterSize(text, available);
}

bool PlatformOutputIsTerminal() {
  if (outputIsTerminal == -1) outputIsTerminal = isatty(STDOUT_FILENO) == 1 ? 1 : 0;
  return outputIsTerminal == 1;
}
