#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // Arguments that cannot be obtained as they were given are never guessed
  // at: the run ends with the failure status instead.
  if (!PlatformStartRun(&argc, &argv)) PlatformEndRun(-1);
  PlatformEndRun(ParseArguments(argc, argv));
}
