// The POSIX backend's signal cleanup: a run ended by a signal while a named
// temporary file exists removes that file first.
#include "platform/posix_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

// The temporary file to remove when a signal ends the run, if any. Set only
// while a named temporary file exists; read by the signal handler.
volatile sig_atomic_t pendingSet = 0;
int pendingFolder = -1;
char pendingName[32];

bool handlersInstalled = false;

void RemovePendingAndDie(int signalNumber) {
  if (pendingSet) unlinkat(pendingFolder, pendingName, 0);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);  // delivered as soon as the handler returns
}

// The signals whose handler removes the temporary file.
constexpr int kRemovalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

}  // namespace

// Installed once, before the first named temporary file. A file size limit
// with SIGXFSZ ignored makes writes fail, and the temporary file is then
// removed the ordinary way.
void InstallRemovalHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  for (int signalNumber : kRemovalSignals) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemovePendingAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

void HoldRemovalSignals(sigset_t* saved) {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : kRemovalSignals) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, saved);
}

void ReleaseRemovalSignals(const sigset_t* saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

void SetPendingTemporary(int folderFd, const char* name) {
  pendingSet = 0;
  pendingFolder = folderFd;
  std::strncpy(pendingName, name, sizeof pendingName - 1);
  pendingName[sizeof pendingName - 1] = '\0';
  pendingSet = 1;
}

void ClearPendingTemporary() { pendingSet = 0; }
