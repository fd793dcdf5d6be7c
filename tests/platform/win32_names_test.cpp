// Which bare names Windows takes as the names of the very entries so
// called: the rule the Windows backend applies before it joins a listed name
// into a path. Built only into the Windows unit tests.
#include <gtest/gtest.h>

#include "platform/win32_names.h"

namespace {

TEST(IsOwnNameTest, RefusesNamesWindowsTakesForAnotherEntryOrAPath) {
  struct Case {
    const wchar_t* name;
    bool own;
  } cases[] = {
      {L"pic.bmp", true},
      {L".hidden", true},
      {L" leading space.bmp", true},
      {L"a\x7F" L"b.bmp", true},  // DEL is no control character to Windows
      {L"\u00E9t\u00E9.bmp", true},
      {L"\U0001F600.bmp", true},
      {L"", false},
      {L".", false},
      {L"..", false},
      {L"..\\x.bmp", false},
      {L"a/b.bmp", false},
      {L"a:b.bmp", false},
      {L"st*r.bmp", false},
      {L"q?x.bmp", false},
      {L"d\"q.bmp", false},
      {L"l<g.bmp", false},
      {L"g>l.bmp", false},
      {L"p|p.bmp", false},
      {L"c\x01" L"d.bmp", false},
      {L"c\x1F" L"d.bmp", false},
      {L"x.", false},
      {L"x ", false},
      {L"x. ", false},
      {L"pic.bmp.", false},
      // Devices, alone or before an extension, in either case.
      {L"NUL", false},
      {L"nul.bmp", false},
      {L"nUl.tar.bmp", false},
      {L"NUL .bmp", false},
      {L"CON", false},
      {L"PRN.bmp", false},
      {L"aux.bmp", false},
      {L"CONIN$", false},
      {L"conout$.bmp", false},
      {L"COM0.bmp", false},
      {L"com9", false},
      {L"LPT1.x.bmp", false},
      {L"COM\u00B9.bmp", false},
      {L"lpt\u00B2", false},
      {L"LPT\u00B3.bmp", false},
      // Names that only begin or end like a device's.
      {L"NULL.bmp", true},
      {L"xNUL.bmp", true},
      {L"CONSOLE.bmp", true},
      {L"COM.bmp", true},
      {L"COM10.bmp", true},
      {L"LPTx.bmp", true},
      {L"COM\u2074.bmp", true},  // a superscript four names no port
      {L"pic.NUL", true},
      {L"N UL.bmp", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOwnName(c.name), c.own) << testing::PrintToString(std::wstring(c.name));
  }
}

}  // namespace
