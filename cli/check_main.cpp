// grizzen-check: for each file grizzen would try with the same arguments, a
// line saying what became of it, and an exit status a script can act on.
#include "check/check.h"
#include "cli/arguments.h"
#include "common/common.h"
#include "common/console.h"
#include "platform/platform.h"
#include "scan/scan.h"
#include "version.h"

namespace {

// How many lines said each state.
struct Tally {
  unsigned long long count[kStateUnlisted + 1];
};

void PrintHelp(void*) {
  PrintText("grizzen-check version " GRIZZEN_VERSION " " GRIZZEN_RELEASE_DATE "\n\n"
            "grizzen-check -[h12] [filename]\n\n"
            "For each file grizzen would try with the same arguments, one line: a state,\n"
            "a tab, the path, and for some states a tab and why.\n"
            "  converted  the output holds exactly what grizzen writes for the file now\n"
            "  refused    grizzen writes no output for the file; the reason follows\n"
            "  missing    grizzen would convert the file, and no output is there\n"
            "  differs    an output is there, but not what grizzen makes of the file now\n"
            "  unlisted   a folder that cannot be listed or entered: nothing in it was tried\n"
            "Exit status: 0 all converted; 1 some missing or differs (run grizzen again);\n"
            "2 some refused or unlisted (a person must act). Nothing is changed.");
}

void Report(Tally* tally, const char* path, const CheckResult& result) {
  ++tally->count[result.state];
  PrintStateLine(StateWord(result.state), path, result.detail);
}

void CheckNamedFile(void* context, const char* path) {
  CheckResult result;
  CheckFile(path, BackgroundLevel, &result);
  Report(static_cast<Tally*>(context), path, result);
}

void CheckListedFile(void* context, PlatformFolder* folder, const char* name, const char* path) {
  CheckResult result;
  CheckFileIn(folder, name, BackgroundLevel, &result);
  Report(static_cast<Tally*>(context), path, result);
}

void ReportUnlisted(void* context, const char* path, const PlatformStatus& status) {
  CheckResult result;
  DescribeUnlisted(status, &result);
  Report(static_cast<Tally*>(context), path, result);
}

int CheckTree(void* context) {
  ScanVisitor visitor = {CheckListedFile, ReportUnlisted, context};
  return ScanTree(".", &visitor);
}

// 2 when a person must act, 1 when running grizzen again would do, else 0.
int ExitStatus(const Tally& tally) {
  if (tally.count[kStateRefused] > 0 || tally.count[kStateUnlisted] > 0) return 2;
  if (tally.count[kStateMissing] > 0 || tally.count[kStateDiffers] > 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!PlatformStartRun(&argc, &argv)) PlatformEndRun(-1);
  Tally tally = {};
  ArgumentActions actions = {PrintHelp, CheckNamedFile, CheckTree, &tally};
  int status = WalkArguments(argc, argv, actions);
  // The starting folder that cannot be listed keeps grizzen's own status.
  PlatformEndRun(status != 0 ? status : ExitStatus(tally));
}
