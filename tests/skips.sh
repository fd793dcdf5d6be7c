#!/bin/sh
# Passes ctest's output through, but in place of ctest's own list of the
# tests that did not run, prints each of them once at the end with the
# reason it gave (what is missing, and the Debian package that would let it
# run), so that a skip is explained in the run's own output and not only
# under ctest -V. The reasons come from the log ctest leaves in the build
# folder, read once ctest has finished.
#   ctest ... | tests/skips.sh BUILD/Testing/Temporary/LastTest.log
logfile=${1:?usage: ctest ... | skips.sh LastTest.log}
awk -v logfile="$logfile" '
  # ctest lists the tests that did not run as "<TAB> 61 - NAME (Skipped)",
  # where NAME may go on with "  # GetParam() = ..."; the log names them the
  # same way.
  function Key(name) { sub(/  # .*/, "", name); return name }

  # The reason each skipped test gave, from the log: a GoogleTest skip
  # prints "FILE:LINE: Skipped", the reason, then "[  SKIPPED ]"; a CMake
  # script test prints "SKIPPED: reason".
  function ReadReasons(   line, name, inOutput, collecting) {
    while ((getline line < logfile) > 0) {
      if (line ~ /^[0-9]+\/[0-9]+ Test: /) {
        name = line; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); name = Key(name)
        inOutput = 0; collecting = 0
      } else if (line == "Output:") {
        getline line < logfile  # the line of dashes under it
        inOutput = 1
      } else if (line == "<end of output>") {
        inOutput = 0
      } else if (inOutput && line ~ /: Skipped$/) {
        collecting = 1
      } else if (inOutput && line ~ /^\[  SKIPPED \]/) {
        collecting = 0
      } else if (inOutput && collecting) {
        reason[name] = reason[name] (reason[name] == "" ? "" : " ") line
      } else if (inOutput && line ~ /^SKIPPED: /) {
        sub(/^SKIPPED: /, "", line)
        reason[name] = reason[name] (reason[name] == "" ? "" : " ") line
      }
    }
    close(logfile)
  }

  /^The following tests did not run:$/ { listing = 1; next }
  listing && /^\t/ {
    entry = $0
    sub(/^\t *[0-9]+ - /, "", entry)
    how = ""
    if (match(entry, / \([A-Za-z ]+\)$/)) {
      how = substr(entry, RSTART + 2, RLENGTH - 3)
      entry = substr(entry, 1, RSTART - 1)
    }
    notRun[count++] = Key(entry)
    status[Key(entry)] = how
    next
  }
  { listing = 0; print; fflush() }

  END {
    if (count == 0) exit
    ReadReasons()
    print "Tests that did not run, and why:"
    for (i = 0; i < count; i++) {
      name = notRun[i]
      why = reason[name]
      if (why == "") why = status[name] == "Skipped" ? "(the test gave no reason)" : tolower(status[name])
      print "  " name ": " why
    }
  }
'
