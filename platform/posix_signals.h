// The POSIX backend's handling of signals: the file size limit's signal, and
// the cleanup of named temporary files when a signal ends the run. Only for
// the backend's own files.
#pragma once

#include <signal.h>

// Ignores SIGXFSZ for the whole run, so that a write past the file size
// limit fails (EFBIG) instead of ending the run: that one output is given up
// as on a full disk, and the run goes on.
void IgnoreFileSizeSignal();

// Installs, once, the handlers that remove the pending temporary file before
// a signal ends the run: for every signal whose default action ends the
// process and that can be caught, the real-time ones included. A signal the
// run was started with ignored stays ignored, and one that already has a
// handler keeps it.
void InstallRemovalHandlers();

// Holds back the removal signals, so that a temporary file coming into
// being under a name and that name being recorded for the handler happen as
// one step: a signal in between would otherwise leave the file behind.
// Held signals are delivered when the mask is restored.
void HoldRemovalSignals(sigset_t* saved);
void ReleaseRemovalSignals(const sigset_t* saved);

// Records the temporary file called name in the folder open as folderFd as
// the one to remove, or forgets it. The name is copied.
void SetPendingTemporary(int folderFd, const char* name);
void ClearPendingTemporary();
