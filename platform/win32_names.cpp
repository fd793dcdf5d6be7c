// The Windows backend's names: Windows keeps them in UTF-16; the tool works on 8-bit strings in the
// process code page (UTF-8 where the exe's manifest is honoured). Arguments
// and listed names are taken in UTF-16 and converted here, never by "best
// fit": a character the code page cannot hold becomes '?', which no Windows
// file name contains, so such a name prints but never stands for another
// file, and such a folder is not entered.
//
// A name can also be listed that Windows would not take as itself: Wine
// lists the names of Linux files as they are, "..\x", "a:b" or "x." among
// them. IsOwnName tells them apart, so that the backend never joins one into
// a path.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/win32_names.h"

namespace {

// A copy of a UTF-16 string, so that it can be changed.
wchar_t* CopyWide(const wchar_t* text) {
  size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(std::malloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Windows names may hold a surrogate that is not half of a pair; UTF-8 has
// no spelling for it. Each becomes '?'.
void ReplaceLoneSurrogates(wchar_t* text) {
  for (size_t i = 0; text[i] != 0; ++i) {
    if (IsHighSurrogate(text[i]) && IsLowSurrogate(text[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
      text[i] = L'?';
    }
  }
}

// Whether converting text (in codePage) back gives exactly original.
bool ConvertsBackTo(UINT codePage, const char* text, int textSize, const wchar_t* original) {
  // Each byte gives at most one UTF-16 unit.
  auto* back = static_cast<wchar_t*>(std::malloc(size_t(textSize) * sizeof(wchar_t)));
  if (back == nullptr) return false;
  bool same = MultiByteToWideChar(codePage, 0, text, textSize, back, textSize) > 0 &&
              std::wcscmp(back, original) == 0;
  std::free(back);
  return same;
}

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Whether a path begins like "\\?\" or "\??\", the prefixes that hand the
// rest of a path to the system as it stands. A '?' put in for a character the
// code page cannot hold must never complete one of them.
bool BeginsWithQuestionPrefix(const char* path) {
  return IsSlash(path[0]) && (IsSlash(path[1]) || path[1] == '?') && path[2] == '?' &&
         IsSlash(path[3]);
}

// Whether the first length characters of text are word, whose letters are
// upper-case ASCII; text's may be of either case.
bool SpellsIgnoringCase(const wchar_t* text, size_t length, const char* word) {
  if (std::strlen(word) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = text[i];
    if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
    if (c != wchar_t(static_cast<unsigned char>(word[i]))) return false;
  }
  return true;
}

// The digits that end a serial or parallel port's name: 0 to 9, and the
// superscripts one, two and three, which the system takes for 1, 2 and 3.
bool IsPortDigit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3;
}

// The devices whose names the system takes in every folder, besides the
// ports.
constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

// Whether the system opens a file so named as a device: the part before the
// first dot, less the spaces that end it, is a device's name.
bool IsDeviceName(const wchar_t* name) {
  size_t stem = 0;
  while (name[stem] != 0 && name[stem] != L'.') ++stem;
  while (stem > 0 && name[stem - 1] == L' ') --stem;
  for (const char* device : kDevices) {
    if (SpellsIgnoringCase(name, stem, device)) return true;
  }
  return stem == 4 && IsPortDigit(name[3]) &&
         (SpellsIgnoringCase(name, 3, "COM") || SpellsIgnoringCase(name, 3, "LPT"));
}

}  // namespace

// Converts a zero-terminated UTF-16 name into the process code page: into
// out, which holds size bytes, or, when out is nullptr, only counts. Every
// character the code page cannot hold becomes '?', never a look-alike.
// *exact tells whether the result converts back to the very same name.
// Returns the bytes needed or written, terminating zero included; 0 when the
// name does not fit or cannot be converted.
int NameToCodePage(const wchar_t* name, char* out, int size, bool* exact) {
  UINT codePage = GetACP();
  wchar_t* spelt = CopyWide(name);
  if (spelt == nullptr) return 0;
  int result;
  if (codePage == CP_UTF8) {
    // UTF-8 takes neither the no-best-fit flag nor a default character (the
    // call fails with either); it spells every character but a lone
    // surrogate, which is replaced first.
    ReplaceLoneSurrogates(spelt);
    result = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, spelt, -1, out, size, nullptr,
                                 nullptr);
  } else {
    result = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, spelt, -1, out, size, "?",
                                 nullptr);
  }
  std::free(spelt);
  if (result > 0 && out != nullptr) {
    *exact = ConvertsBackTo(codePage, out, result, name);
  }
  return result;
}

// An 8-bit path in the code page into UTF-16, for the W functions. It came
// from a listing or a conversion above, so it converts exactly.
bool PathToWide(const char* path, wchar_t* out, int size) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, out, size) > 0;
}

// Whether Windows takes name, one bare name in UTF-16, as the name of the
// very entry so called: see the header.
bool IsOwnName(const wchar_t* name) {
  size_t length = std::wcslen(name);
  if (length == 0) return false;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] < 0x20 || std::wcschr(L"\\/:*?\"<>|", name[i]) != nullptr) return false;
  }
  wchar_t last = name[length - 1];
  return last != L'.' && last != L' ' && !IsDeviceName(name);
}

// One argument in the code page, in memory that lives as long as the
// process, as the arguments main is given do. nullptr when it cannot be had.
char* ArgumentToCodePage(const wchar_t* argument) {
  bool exact = false;
  int size = NameToCodePage(argument, nullptr, 0, &exact);
  if (size == 0) return nullptr;
  // One byte more, for a '?' in front.
  auto* text = static_cast<char*>(std::malloc(size_t(size) + 1));
  if (text == nullptr) return nullptr;
  if (NameToCodePage(argument, text + 1, size, &exact) != size) {
    std::free(text);
    return nullptr;
  }
  if (!exact && BeginsWithQuestionPrefix(text + 1)) {
    // A '?' in front makes it a relative name that no file has, printed
    // with the '?' that says a character was lost.
    text[0] = '?';
  } else {
    std::memmove(text, text + 1, size_t(size));
  }
  return text;
}
