#!/bin/sh
# Prints every test the last ctest run skipped, one per line with the reason
# the test gave, so that a skip is explained in the run's own output and not
# only under ctest -V. Reads the log ctest leaves in the build folder.
#   tests/skips.sh BUILD/Testing/Temporary/LastTest.log
log=${1:?usage: skips.sh LastTest.log}
[ -f "$log" ] || exit 0
awk '
  # A test'"'"'s entry: its name, its output, then whether the skip pattern matched.
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); sub(/  # .*/, "", name)
                             inOutput = 0; reason = ""; collecting = 0; next }
  /^Output:$/ { getline; inOutput = 1; next }
  /^<end of output>$/ { inOutput = 0; next }
  inOutput && /: Skipped$/ { collecting = 1; next }            # GoogleTest: reason follows
  inOutput && /^\[  SKIPPED \]/ { collecting = 0; next }
  inOutput && collecting { reason = reason (reason == "" ? "" : " ") $0; next }
  inOutput && /^SKIPPED: / { line = $0; sub(/^SKIPPED: /, "", line)  # a CMake script test
                             reason = reason (reason == "" ? "" : " ") line; next }
  /^Skip regular expression found in output/ {
    if (count++ == 0) print "Skipped tests, and why:"
    print "  " name ": " (reason == "" ? "(the test gave no reason)" : reason)
  }
' "$log"
