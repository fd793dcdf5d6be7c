// The Windows backend's run: the arguments in the code page, the console
// set to show the path lines as the bytes they are, and what standard
// output is.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>

#include "common/console.h"
#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/win32_names.h"

// msvcrt splits the UTF-16 command line exactly as it splits the narrow one
// for main; mingw-w64 links it but declares it in no header.
struct MsvcrtStartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              MsvcrtStartupInfo* startupInfo);

namespace {

// The console's output code page before the run, while it is to be put
// back; 0 otherwise. Read and cleared in one step, since a Ctrl+C handler
// runs on a thread of its own.
volatile LONG consoleCodePageToRestore = 0;

void RestoreConsole() {
  UINT codePage = UINT(InterlockedExchange(&consoleCodePageToRestore, 0));
  if (codePage != 0) SetConsoleOutputCP(codePage);
}

// Ctrl+C, Ctrl+Break or a closed window end the process: the code page is
// put back first, then the system's own handling goes on.
BOOL WINAPI RestoreConsoleOnControl(DWORD) {
  RestoreConsole();
  return FALSE;
}

// The path lines are bytes in the process code page. A console shows bytes
// in its own output code page (an OEM one by default), so for the run it is
// set to the process's. Output that goes to a file or pipe is left alone.
void PrepareConsole() {
  DWORD mode;
  if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
  UINT current = GetConsoleOutputCP();
  UINT wanted = GetACP();
  if (current == 0 || current == wanted) return;
  SetConsoleCtrlHandler(RestoreConsoleOnControl, TRUE);
  if (SetConsoleOutputCP(wanted)) InterlockedExchange(&consoleCodePageToRestore, LONG(current));
}

}  // namespace

bool PlatformStartRun(int* argc, char*** argv) {
  PrepareConsole();
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  MsvcrtStartupInfo startupInfo = {0};
  // Wildcards are not expanded: "*.bmp" reaches the tool as it was typed.
  if (__wgetmainargs(&count, &wide, &environment, 0, &startupInfo) < 0 || wide == nullptr) {
    return false;
  }
  auto* arguments = static_cast<char**>(std::malloc((size_t(count) + 1) * sizeof(char*)));
  if (arguments == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    arguments[i] = ArgumentToCodePage(wide[i]);
    if (arguments[i] == nullptr) return false;
  }
  arguments[count] = nullptr;
  *argc = count;
  *argv = arguments;
  return true;
}

void PlatformEndRun(int status) {
  FlushOutput();
  RestoreConsole();
  std::exit(status);
}

size_t PlatformCharacterSize(const char* text, size_t available) {
  UINT codePage = GetACP();
  if (codePage == CP_UTF8) return Utf8CharacterSize(text, available);
  // Single-byte code pages have no lead bytes; in the double-byte ones a
  // lead byte and the byte after it are one character.
  if (available >= 2 && IsDBCSLeadByteEx(codePage, BYTE(text[0]))) return 2;
  return 1;
}

namespace {

// Whether standard output is a console: -1 until first asked.
int outputIsConsole = -1;

}  // namespace

bool PlatformOutputIsTerminal() {
  // Only a console handle has a console mode; a file or a pipe has none.
  DWORD mode = 0;
  if (outputIsConsole == -1) {
    outputIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? 1 : 0;
  }
  return outputIsConsole == 1;
}

namespace {

// Whether the console shows UTF-8: -1 until first asked.
int consoleShowsUtf8 = -1;

// WriteFile takes a 32-bit count; larger writes go in pieces.
constexpr size_t kMaxWrite = 0x40000000;

}  // namespace

// A console turns the bytes written to it into characters through its
// output code page, which PlatformStartRun set to the process's own for the
// run: UTF-8 where the exe's manifest is honoured. Under any other code page
// the bytes 0x80 to 0x9F are single characters, some of which the code page
// maps to C1 controls.
bool PlatformTerminalShowsUtf8() {
  if (consoleShowsUtf8 == -1) consoleShowsUtf8 = GetConsoleOutputCP() == CP_UTF8 ? 1 : 0;
  return consoleShowsUtf8 == 1;
}

// Standard output is written through its handle, so that each block goes
// out in exactly one WriteFile whatever the C runtime's text mode would make
// of it; the line ends that text mode would add are spelled here instead.
const char kLineEnd[] = "\r\n";

void PlatformWriteOutput(const char* bytes, size_t count) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (count > 0) {
    DWORD want = DWORD(count < kMaxWrite ? count : kMaxWrite);
    DWORD written = 0;
    if (!WriteFile(output, bytes, want, &written, nullptr) || written == 0) return;
    bytes += written;
    count -= written;
  }
}
