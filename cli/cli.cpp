#include "cli/cli.h"

#include "cli/arguments.h"
#include "common/console.h"
#include "convert/convert.h"
#include "scan/scan.h"
#include "version.h"

namespace {

// The banner line, an empty line and the usage line, printed as one text so
// that they go out together.
void PrintHelp(void*) {
  PrintText("grizzen version " GRIZZEN_VERSION " " GRIZZEN_RELEASE_DATE "\n\n"
            "grizzen -[h12] [filename]");
}

void ConvertNamedFile(void*, const char* path) { ConvertFile(path); }

int ConvertTree(void*) { return ScanDirectory("."); }

}  // namespace

int ParseArguments(int argc, char** argv) {
  ArgumentActions actions = {PrintHelp, ConvertNamedFile, ConvertTree, nullptr};
  return WalkArguments(argc, argv, actions);
}
