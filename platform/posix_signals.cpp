// The POSIX backend's signals: SIGXFSZ ignored, and a run ended by a signal
// while a named temporary file exists removes that file first.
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

// The signals held while a temporary file is named: every one that may be
// given the handler. Filled when the handlers are installed.
sigset_t removalSignals;

// Runs with every other signal held, so it runs once: removes the pending
// temporary file, if any, and ends the process by the same signal with its
// default action. Only async-signal-safe calls.
void RemovePendingAndDie(int signalNumber) {
  if (pendingSet) unlinkat(pendingFolder, pendingName, 0);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);  // held until the handler returns, then delivered
}

// The signals below the real-time ones whose default action ends the
// process (with or without a core dump) and that can be caught. SIGXFSZ is
// not among them: it is ignored for the whole run (see
// IgnoreFileSizeSignal). SIGKILL cannot be caught; the rest (SIGCHLD,
// SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH) end nothing.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Gives signalNumber the removal handler if it still has its default action:
// one ignored when the run started stays ignored (as nohup means it to), and
// one that already has a handler (a sanitizer's crash report, say) keeps it.
void InstallRemovalHandler(int signalNumber) {
  sigaddset(&removalSignals, signalNumber);
  struct sigaction current;
  if (sigaction(signalNumber, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = RemovePendingAndDie;
  sigfillset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

// A handler could not take the place of ignoring: the file size limit's
// SIGXFSZ arrives like one sent by kill() (SI_USER, from this very process),
// so a handler could not tell whether to end the run or let the write fail.
// A SIGXFSZ sent by kill is therefore ignored as well.
void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

// Installed once, before the first named temporary file.
void InstallRemovalHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  sigemptyset(&removalSignals);
  for (int signalNumber : kEndingSignals) InstallRemovalHandler(signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    InstallRemovalHandler(signalNumber);
  }
}

void HoldRemovalSignals(sigset_t* saved) { sigprocmask(SIG_BLOCK, &removalSignals, saved); }

void ReleaseRemovalSignals(const sigset_t* saved) { sigprocmask(SIG_SETMASK, saved, nullptr); }

void SetPendingTemporary(int folderFd, const char* name) {
  pendingSet = 0;
  pendingFolder = folderFd;
  std::strncpy(pendingName, name, sizeof pendingName - 1);
  pendingName[sizeof pendingName - 1] = '\0';
  pendingSet = 1;
}

void ClearPendingTemporary() { pendingSet = 0; }
