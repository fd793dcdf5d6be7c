// The platform layer over MemoryDisk. Semantics follow the real backends:
// exclusive opens, reads that deliver what is left at end of file and keep
// the rest of the buffer, writes that fail when not all bytes fit, outputs
// written aside and renamed over their name in one step.
#include "fuzz/memory_platform.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "common/utf8.h"

MemoryDisk memoryDisk;

struct PlatformFolder {
  int unused;
};

struct PlatformFile {
  bool isOutput;
  size_t position;  // read position in the input
};

struct PlatformListing {
  int unused;
};

const char kPathSeparator = '/';

bool PlatformIsSeparator(char c) { return c == '/'; }

void ResetMemoryDisk(const char* inputPath, const uint8_t* data, size_t size,
                     const char* outputPath, const std::vector<uint8_t>* earlier,
                     size_t faultingRead, size_t writeCap) {
  memoryDisk = MemoryDisk();
  memoryDisk.inputPath = inputPath;
  memoryDisk.inputData = data;
  memoryDisk.inputSize = size;
  memoryDisk.outputPath = outputPath;
  if (earlier != nullptr) {
    memoryDisk.outputExists = true;
    memoryDisk.output = *earlier;
  }
  memoryDisk.faultingRead = faultingRead;
  memoryDisk.writeCap = writeCap;
}

namespace {

// Counts one operation; false once the process has ended.
bool Operate() {
  MemoryDisk& disk = memoryDisk;
  if (++disk.operations > disk.stopAfter) disk.stopped = true;
  return !disk.stopped;
}

PlatformFile* NewHandle(bool isOutput) {
  auto* file = static_cast<PlatformFile*>(std::calloc(1, sizeof(PlatformFile)));
  if (file == nullptr) std::abort();
  file->isOutput = isOutput;
  ++memoryDisk.openHandles;
  return file;
}

void FreeHandle(PlatformFile* file) {
  --memoryDisk.openHandles;
  std::free(file);
}

// The conversion writes one output per input, named by replacing its
// suffix; any other name is a fault of the conversion.
void CheckOutputName(const char* name) {
  if (memoryDisk.outputPath != name) std::abort();
}

void Report(PlatformStatus* status, PlatformFailure failure) {
  if (status != nullptr) *status = PlatformStatus{failure, 0};
}

}  // namespace

// Only the one folder of the disk exists, named by an empty path.
PlatformFolder* PlatformOpenFolder(const char* path, PlatformStatus* status) {
  Report(status, kFailureNotFound);
  if (!Operate() || path[0] != '\0') return nullptr;
  Report(status, kFailureNone);
  return static_cast<PlatformFolder*>(std::calloc(1, sizeof(PlatformFolder)));
}

PlatformFolder* PlatformOpenSubfolder(PlatformFolder*, const char*, PlatformStatus* status) {
  Report(status, kFailureNotFound);
  return nullptr;
}

void PlatformCloseFolder(PlatformFolder* folder) { std::free(folder); }

// Handles are not counted here: a released folder keeps its record.
void PlatformReleaseFolder(PlatformFolder*) {}

bool PlatformRegainFolder(PlatformFolder*, PlatformFolder*, const char*, PlatformStatus* status) {
  Report(status, kFailureNone);
  return true;
}

PlatformFile* PlatformOpenForReading(PlatformFolder*, const char* name, PlatformStatus* status) {
  MemoryDisk& disk = memoryDisk;
  Report(status, disk.inputOpen ? kFailureInUse : kFailureNotFound);
  if (!Operate() || disk.inputPath != name || disk.inputOpen) return nullptr;
  Report(status, kFailureNone);
  disk.inputOpen = true;
  return NewHandle(false);
}

// The harness converts; it never looks at files without converting them.
PlatformFile* PlatformOpenShared(PlatformFolder*, const char*, PlatformStatus* status) {
  Report(status, kFailureOther);
  return nullptr;
}

bool PlatformMayReplace(PlatformFolder*, const char*, PlatformFile*, PlatformStatus* status) {
  Report(status, kFailureNotFound);
  return true;
}

void PlatformDescribeStatus(const PlatformStatus&, char* text, size_t size) {
  if (size > 0) text[0] = '\0';
}

PlatformFile* PlatformCreateOutput(PlatformFolder*, const char* name, PlatformFile* input) {
  MemoryDisk& disk = memoryDisk;
  if (input == nullptr || input->isOutput) std::abort();
  CheckOutputName(name);
  if (!Operate() || disk.temporaryOpen) return nullptr;
  disk.temporaryOpen = true;
  disk.temporary.clear();
  return NewHandle(true);
}

bool PlatformRead(PlatformFile* file, void* buffer, size_t count, size_t* delivered) {
  MemoryDisk& disk = memoryDisk;
  if (file->isOutput) std::abort();  // the output is opened for writing only
  *delivered = 0;
  if (!Operate()) return false;
  if (disk.readCalls++ == disk.faultingRead) {
    disk.readFaultDelivered = true;
    return false;
  }
  size_t left = disk.inputSize - file->position;
  size_t n = count < left ? count : left;
  if (n > 0) std::memcpy(buffer, disk.inputData + file->position, n);
  file->position += n;
  *delivered = n;
  return true;
}

void PlatformReserve(PlatformFile* output, unsigned long long) {
  if (!output->isOutput) std::abort();  // only outputs are written
}

bool PlatformWrite(PlatformFile* file, const void* buffer, size_t count) {
  MemoryDisk& disk = memoryDisk;
  if (!file->isOutput) std::abort();  // the input must never be written
  if (!Operate()) return false;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  size_t room = disk.writeCap - disk.temporary.size();
  size_t n = count < room ? count : room;
  disk.temporary.insert(disk.temporary.end(), bytes, bytes + n);
  if (n < count) {
    disk.writeFaultDelivered = true;
    return false;
  }
  return true;
}

bool PlatformCommitOutput(PlatformFile* output) {
  MemoryDisk& disk = memoryDisk;
  if (!output->isOutput) std::abort();
  bool stored = Operate();
  if (stored && disk.failCommit) {
    disk.commitFaultDelivered = true;
    stored = false;
  }
  // The input's own name is never replaced: it is held open.
  if (stored && disk.outputPath == disk.inputPath) stored = false;
  if (stored) {
    disk.output = disk.temporary;
    disk.outputExists = true;
    ++disk.commits;
  }
  disk.temporaryOpen = false;
  disk.temporary.clear();
  FreeHandle(output);
  return stored;
}

void PlatformDiscardOutput(PlatformFile* output) {
  MemoryDisk& disk = memoryDisk;
  if (!output->isOutput) std::abort();
  Operate();
  disk.temporaryOpen = false;
  disk.temporary.clear();
  FreeHandle(output);
}

void PlatformClose(PlatformFile* file) {
  if (file->isOutput) std::abort();  // outputs end by commit or discard
  Operate();
  memoryDisk.inputOpen = false;
  FreeHandle(file);
}

// The harness converts named files only; no folder can be listed.
PlatformListing* PlatformOpenListing(PlatformFolder*, PlatformStatus* status) {
  Report(status, kFailureOther);
  return nullptr;
}

bool PlatformNextEntry(PlatformListing*, PlatformEntry*) { return false; }

void PlatformCloseListing(PlatformListing*) {}

size_t PlatformCharacterSize(const char* text, size_t available) {
  return Utf8CharacterSize(text, available);
}
// The path lines go nowhere: never to a terminal, and every byte written is
// dropped.
bool PlatformOutputIsTerminal() { return false; }

bool PlatformTerminalShowsUtf8() { return false; }

const char kLineEnd[] = "\n";

void PlatformWriteOutput(const char*, size_t) {}
