#!/usr/bin/env bash
# Checks that a cross-built exe (grizzen.exe, or another program of the
# project's) is what Windows users are given: a console program of the
# expected kind (pei-i386 or pei-x86-64) that imports no DLL beyond the
# system's own, stripped of debug sections, with its version information
# (naming the exe) and the manifest that makes its code page UTF-8.
# Usage: [VERSION_HEADER=FILE] check-exe.sh EXE FORMAT OBJDUMP
# The version expected is the one the build was configured with: its
# generated/version.h, beside the exe unless VERSION_HEADER names it.
set -euo pipefail
exe=$1 format=$2 objdump=$3
name=$(basename "$exe" .exe)  # the program's name, as its resources give it
windres=${objdump%objdump}windres  # the same toolchain's resource tool
fail() { echo "$exe: $*" >&2; exit 1; }
# The version the build was configured with, as the resource file took it.
version_header=${VERSION_HEADER:-$(dirname "$exe")/generated/version.h}
version=$(sed -n 's/^#define GRIZZEN_VERSION "\(.*\)"$/\1/p' "$version_header")
major=$(sed -n 's/^#define GRIZZEN_VERSION_MAJOR //p' "$version_header")
minor=$(sed -n 's/^#define GRIZZEN_VERSION_MINOR //p' "$version_header")
[ -n "$version" ] && [ -n "$major" ] && [ -n "$minor" ] || fail "no version in $version_header"
headers=$("$objdump" -p "$exe")
grep -q "file format $format\$" <<<"$headers" || fail "not $format"
grep -q 'Subsystem.*(Windows CUI)' <<<"$headers" || fail "not a console program"
# KERNEL32 and the C runtime (msvcrt) ship with every Windows.
others=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | grep -viE '^(kernel32|msvcrt)\.dll$' || true)
[ -z "$others" ] || fail "needs DLLs beyond the system's: $others"
! "$objdump" -h "$exe" | grep -q '\.debug' || fail "not stripped: has debug sections"

# The resources, written back out as resource script text.
resources=$("$windres" -i "$exe" -O rc)
for expected in \
    "FILEVERSION $major, $minor, 0, 0" \
    "PRODUCTVERSION $major, $minor, 0, 0" \
    "VALUE \"FileVersion\", \"$version\"" \
    "VALUE \"ProductVersion\", \"$version\"" \
    'VALUE "ProductName", "grizzen"' \
    "VALUE \"FileDescription\", \"$name: " \
    "VALUE \"OriginalFilename\", \"$name.exe\"" \
    '1 24 /\* RT_MANIFEST \*/' \
    '>UTF-8</activeCodePage>' \
    'requestedExecutionLevel level=""asInvoker""' \
    'supportedOS Id=""{35138b9a-5d96-4fbd-8e2d-a2440225f93a}""' \
    'supportedOS Id=""{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}""' \
    'supportedOS Id=""{1f676c76-80e1-4239-95bb-83d0f6d0da78}""' \
    'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""'; do
  grep -q "$expected" <<<"$resources" || fail "resources lack: $expected"
done
echo "$exe: $format console program, system DLLs only, stripped, version $(
  sed -n 's/.*VALUE "FileVersion", "\(.*\)"/\1/p' <<<"$resources"), UTF-8 manifest"
