#include "cli/arguments.h"

#include <cstring>

#include "common/common.h"
#include "platform/platform.h"

namespace {

bool Equals(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Options are matched after this, so "-h" is help while "/h" is a file name.
void UpperCaseOptionLetter(char* argument) {
  if (argument[0] == '-' && argument[1] >= 'a' && argument[1] <= 'z') {
    argument[1] = char(argument[1] - 'a' + 'A');
  }
}

}  // namespace

int WalkArguments(int argc, char** argv, const ArgumentActions& actions) {
  bool fileNamed = false;
  for (int i = 1; i < argc; ++i) {
    char* argument = argv[i];
    UpperCaseOptionLetter(argument);
    if (Equals(argument, "/?") || Equals(argument, "-H") || Equals(argument, "/H")) {
      actions.help(actions.context);
      PlatformEndRun(0);
    } else if (Equals(argument, "-2") || Equals(argument, "/2")) {
      BackgroundLevel = 2;
    } else if (Equals(argument, "-1") || Equals(argument, "/1")) {
      BackgroundLevel = 1;
    } else {
      // A path too long for a PathBuffer is still acted on, then refused.
      actions.file(actions.context, argument);
      fileNamed = true;
    }
  }
  if (fileNamed) return 0;
  return actions.tree(actions.context);
}
