#include "cli/cli.h"

#include <cstdio>

#include "cli/arguments.h"
#include "convert/convert.h"
#include "scan/scan.h"
#include "version.h"

namespace {

void PrintHelp(void*) {
  std::printf("grizzen version " GRIZZEN_VERSION " " GRIZZEN_RELEASE_DATE "\n\n");
  std::printf("grizzen -[h12] [filename]\n");
}

void ConvertNamedFile(void*, const char* path) { ConvertFile(path); }

int ConvertTree(void*) { return ScanDirectory("."); }

}  // namespace

int ParseArguments(int argc, char** argv) {
  ArgumentActions actions = {PrintHelp, ConvertNamedFile, ConvertTree, nullptr};
  return WalkArguments(argc, argv, actions);
}
