// An in-memory stand-in for the platform layer, for the fuzz harness only.
//
// It holds one folder with one input file (borrowed bytes), possibly an
// earlier output under the output name, and at most one temporary output
// being written. Faults are injected on request: a read that reports an
// error, writes that fail once the temporary file would grow past a cap, as
// on a full disk, a commit whose data could not be stored, and the end of the
// process after a chosen number of operations: from then on the disk is
// frozen as it was, and every later operation fails without effect.
// It records what the conversion did, so the harness can check that the
// output name only ever held the earlier file or the complete new output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kNoFault = SIZE_MAX;

struct MemoryDisk {
  // The one input file.
  std::string inputPath;
  const uint8_t* inputData = nullptr;
  size_t inputSize = 0;
  bool inputOpen = false;
  // The read call (counted from 0) that reports an error, or kNoFault.
  size_t faultingRead = kNoFault;
  size_t readCalls = 0;
  bool readFaultDelivered = false;

  // What the output name holds: the earlier file, then whatever replaced it.
  std::string outputPath;
  bool outputExists = false;
  std::vector<uint8_t> output;
  int commits = 0;  // times a temporary file was renamed over the name

  // The temporary file being written, never visible under a name.
  bool temporaryOpen = false;
  std::vector<uint8_t> temporary;
  size_t writeCap = SIZE_MAX;  // bytes the temporary file may hold
  bool writeFaultDelivered = false;
  // Whether committing reports that the data was not stored.
  bool failCommit = false;
  bool commitFaultDelivered = false;

  // Operations counted from 1; past stopAfter the process is taken as ended.
  size_t operations = 0;
  size_t stopAfter = kNoFault;
  bool stopped = false;

  int openHandles = 0;
};

// The disk the platform functions work on.
extern MemoryDisk memoryDisk;

// Empties the disk and puts one input file on it, and under outputPath an
// earlier output when earlier is not null.
void ResetMemoryDisk(const char* inputPath, const uint8_t* data, size_t size,
                     const char* outputPath, const std::vector<uint8_t>* earlier,
                     size_t faultingRead, size_t writeCap);
