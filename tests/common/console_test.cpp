// How a path is shown on a terminal: control characters as '?', everything
// else byte for byte. Plain GoogleTest and the standard library only, so the
// same table also runs in the Windows build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"

namespace {

std::string Shown(const std::string& path) {
  // Exactly the room DisplayForm may use, so that a sanitized build catches
  // a write past it.
  std::vector<char> shown(path.size());
  size_t length = DisplayForm(path.data(), path.size(), shown.data());
  EXPECT_LE(length, path.size());
  return std::string(shown.data(), length < path.size() ? length : path.size());
}

TEST(DisplayFormTest, ShowsEveryControlCharacterAsOneQuestionMark) {
  struct Case {
    const char* what;
    std::string path;
    std::string shown;
  } cases[] = {
      {"empty", "", ""},
      {"plain ASCII", "./pics/cat 1.bmp", "./pics/cat 1.bmp"},
      {"title, clear screen, colour", "x\x1b]2;PWNED\x07\x1b[2J\x1b[31mRED.bmp",
       "x?]2;PWNED??[2J?[31mRED.bmp"},
      {"CR", "cr\rHIDDEN.bmp", "cr?HIDDEN.bmp"},
      {"LF", "one\ntwo.bmp", "one?two.bmp"},
      {"TAB", "a\tb", "a?b"},
      {"DEL", "a\x7f" "b", "a?b"},
      {"NUL inside the given length", std::string("a\0b", 3), "a?b"},
      {"C1 CSI as UTF-8, two bytes", "a\xc2\x9b" "2J", "a?2J"},
      {"first and last C1 as UTF-8", "\xc2\x80\xc2\x9f", "??"},
      {"lone C1 byte", "a\x9b" "2J", "a?2J"},
      {"U+00A0, just past the C1 range", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"three-byte character", "\xe6\x97\xa5.bmp", "\xe6\x97\xa5.bmp"},
      {"UTF-8 letters", "stra\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.bmp",
       "stra\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.bmp"},
      {"four-byte character with bytes 9F and 80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"lone Latin-1 letter", "caf\xe9.bmp", "caf\xe9.bmp"},
      {"cut sequence at the end, 80-9F byte", "name\xe6\x97", "name\xe6?"},
      {"cut sequence at the end, other byte", "name\xe6\xa5", "name\xe6\xa5"},
      {"lead byte alone at the end", "name\xc2", "name\xc2"},
      {"over-long form hiding C1 CSI", "\xe0\x82\x9b", "\xe0??"},
      {"surrogate half", "\xed\xa0\x80", "\xed\xa0?"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.path), c.shown) << c.what;
  }
}

// Whatever the bytes, nothing a terminal acts on is left: every string of
// two bytes, and of three after each kind of UTF-8 lead byte.
TEST(DisplayFormTest, LeavesNoControlCharacterInAnyShortString) {
  std::vector<std::string> prefixes = {""};
  for (const char* lead : {"\xc2", "\xdf", "\xe0", "\xe6", "\xed", "\xf0", "\xf4"}) {
    prefixes.push_back(lead);
  }
  for (const std::string& prefix : prefixes) {
    for (int pair = 0; pair < 0x10000; ++pair) {
      std::string shown = Shown(prefix + char(pair >> 8) + char(pair & 0xFF));
      for (size_t i = 0; i < shown.size(); ++i) {
        auto byte = static_cast<unsigned char>(shown[i]);
        bool c1 = byte == 0xC2 && i + 1 < shown.size() &&
                  static_cast<unsigned char>(shown[i + 1]) <= 0x9F &&
                  static_cast<unsigned char>(shown[i + 1]) >= 0x80;
        if (byte < 0x20 || byte == 0x7F || c1) {
          FAIL() << "a control character is left in the form of " << prefix.size() + 2
                 << " bytes ending " << std::hex << pair;
        }
      }
    }
  }
}

}  // namespace
