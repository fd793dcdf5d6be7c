// How a path is shown on a terminal: control characters as '?', everything
// else byte for byte. Plain GoogleTest and the standard library only, so the
// same table also runs in the Windows build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"

namespace {

std::string Shown(const std::string& path, bool utf8) {
  // Exactly the room DisplayForm may use, so that a sanitized build catches
  // a write past it.
  std::vector<char> shown(path.size());
  size_t length = DisplayForm(path.data(), path.size(), shown.data(), utf8);
  EXPECT_LE(length, path.size());
  return std::string(shown.data(), length < path.size() ? length : path.size());
}

// Each path as a UTF-8 terminal shows it, and as a terminal with an 8-bit
// character set does, where every byte 0x80 to 0x9F is a C1 control.
TEST(DisplayFormTest, ShowsEveryControlCharacterAsOneQuestionMark) {
  struct Case {
    const char* what;
    std::string path;
    std::string onUtf8;
    std::string onEightBit;
  } cases[] = {
      {"empty", "", "", ""},
      {"plain ASCII", "./pics/cat 1.bmp", "./pics/cat 1.bmp", "./pics/cat 1.bmp"},
      {"title, clear screen, colour", "x\x1b]2;PWNED\x07\x1b[2J\x1b[31mRED.bmp",
       "x?]2;PWNED??[2J?[31mRED.bmp", "x?]2;PWNED??[2J?[31mRED.bmp"},
      {"CR", "cr\rHIDDEN.bmp", "cr?HIDDEN.bmp", "cr?HIDDEN.bmp"},
      {"LF", "one\ntwo.bmp", "one?two.bmp", "one?two.bmp"},
      {"TAB", "a\tb", "a?b", "a?b"},
      {"DEL", "a\x7f" "b", "a?b", "a?b"},
      {"NUL inside the given length", std::string("a\0b", 3), "a?b", "a?b"},
      {"C1 CSI as UTF-8, two bytes", "a\xc2\x9b" "2J", "a?2J", "a\xc2?2J"},
      {"first and last C1 as UTF-8", "\xc2\x80\xc2\x9f", "??", "\xc2?\xc2?"},
      {"lone C1 byte", "a\x9b" "2J", "a?2J", "a?2J"},
      {"U+00A0, just past the C1 range", "a\xc2\xa0" "b", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
      {"three-byte character", "\xe6\x97\xa5.bmp", "\xe6\x97\xa5.bmp", "\xe6?\xa5.bmp"},
      {"UTF-8 letters", "stra\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.bmp",
       "stra\xc3\x9f" "e_\xe6\x97\xa5\xe6\x9c\xac.bmp", "stra\xc3?e_\xe6?\xa5\xe6?\xac.bmp"},
      // In an 8-bit character set C3 9D is a letter and OSC, and C3 9C a
      // letter and ST: a window title set from the name.
      {"UTF-8 letters that spell OSC ... ST in 8 bits",
       "a-\xc3\x9d" "0;PWNED\xe2\x80\xa6\xc3\x9c.bmp",
       "a-\xc3\x9d" "0;PWNED\xe2\x80\xa6\xc3\x9c.bmp", "a-\xc3?0;PWNED\xe2?\xa6\xc3?.bmp"},
      {"UTF-8 letters that spell CSI 2J CSI H in 8 bits", "\xc3\x9b" "2J\xc3\x9bH",
       "\xc3\x9b" "2J\xc3\x9bH", "\xc3?2J\xc3?H"},
      {"four-byte character with bytes 9F and 80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80",
       "\xf0???"},
      {"lone Latin-1 letter", "caf\xe9.bmp", "caf\xe9.bmp", "caf\xe9.bmp"},
      {"high bytes past the C1 range", "\xa0\xbf\xc0\xff", "\xa0\xbf\xc0\xff",
       "\xa0\xbf\xc0\xff"},
      {"cut sequence at the end, 80-9F byte", "name\xe6\x97", "name\xe6?", "name\xe6?"},
      {"cut sequence at the end, other byte", "name\xe6\xa5", "name\xe6\xa5", "name\xe6\xa5"},
      {"lead byte alone at the end", "name\xc2", "name\xc2", "name\xc2"},
      {"over-long form hiding C1 CSI", "\xe0\x82\x9b", "\xe0??", "\xe0??"},
      {"surrogate half", "\xed\xa0\x80", "\xed\xa0?", "\xed\xa0?"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\xf4???", "\xf4???"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.path, true), c.onUtf8) << c.what << ", UTF-8 terminal";
    EXPECT_EQ(Shown(c.path, false), c.onEightBit) << c.what << ", 8-bit terminal";
  }
}

// Whether a terminal acts on the byte at shown[i] instead of showing it.
bool IsControl(const std::string& shown, size_t i, bool utf8) {
  auto byte = static_cast<unsigned char>(shown[i]);
  if (byte < 0x20 || byte == 0x7F) return true;
  if (!utf8) return byte >= 0x80 && byte <= 0x9F;
  return byte == 0xC2 && i + 1 < shown.size() &&
         static_cast<unsigned char>(shown[i + 1]) <= 0x9F &&
         static_cast<unsigned char>(shown[i + 1]) >= 0x80;
}

// Whatever the bytes, nothing a terminal acts on is left: every string of
// two bytes, and of three after each kind of UTF-8 lead byte, on either
// kind of terminal. On an 8-bit one every byte stays in its place.
TEST(DisplayFormTest, LeavesNoControlCharacterInAnyShortString) {
  std::vector<std::string> prefixes = {""};
  for (const char* lead : {"\xc2", "\xdf", "\xe0", "\xe6", "\xed", "\xf0", "\xf4"}) {
    prefixes.push_back(lead);
  }
  for (bool utf8 : {true, false}) {
    for (const std::string& prefix : prefixes) {
      for (int pair = 0; pair < 0x10000; ++pair) {
        std::string path = prefix + char(pair >> 8) + char(pair & 0xFF);
        std::string shown = Shown(path, utf8);
        if (!utf8 && shown.size() != path.size()) {
          FAIL() << "an 8-bit form of " << path.size() << " bytes ending " << std::hex << pair
                 << " has " << std::dec << shown.size();
        }
        for (size_t i = 0; i < shown.size(); ++i) {
          if (IsControl(shown, i, utf8)) {
            FAIL() << "a control character is left in the " << (utf8 ? "UTF-8" : "8-bit")
                   << " form of " << path.size() << " bytes ending " << std::hex << pair;
          }
        }
      }
    }
  }
}

}  // namespace
