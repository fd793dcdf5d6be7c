#!/usr/bin/env bash
# Runs test programs that run the binary (the end-to-end and the sample
# tests) against a 64-bit grizzen.exe under Wine, in a throwaway Wine prefix
# beside the exe, and Windows test programs (NAME.exe) under the same Wine.
# Then runs the name tests again against the same program built without its
# manifest (grizzen-no-manifest.exe beside it), whose process code page is
# then Windows-1252, as on Windows before 10 version 1903.
# Usage: run-e2e.sh GRIZZEN_EXE E2E_TEST_PROGRAM [TEST_PROGRAM...]
set -euo pipefail
[ -f "$1" ] || { echo "no such exe: $1" >&2; exit 1; }
exe=$(realpath "$1")
shift
e2e_tests=$1
no_manifest_exe=$(dirname "$exe")/grizzen-no-manifest.exe
[ -f "$no_manifest_exe" ] ||
  { echo "no $no_manifest_exe: configure with -DGRIZZEN_WINDOWS_TEST_EXES=ON" >&2; exit 1; }
# Wine reads the names on the Linux side, and the test programs' arguments,
# as UTF-8; under this locale it also gives a program without a manifest
# code page 1252.
export LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
export WINEPREFIX="$(dirname "$exe")/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installers in a new prefix

mkdir -p "$WINEPREFIX"

# One persistent server for the whole run: each case then starts in a few
# hundredths of a second instead of a second.
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true' EXIT
# The first run creates the prefix and reports that on standard error: keep
# it out of the cases.
"$wine" "$exe" /? </dev/null >/dev/null 2>"$WINEPREFIX/first-run.log" ||
  { cat "$WINEPREFIX/first-run.log" >&2; echo "Wine cannot run $exe" >&2; exit 1; }
# A case that hangs fails the run after ten minutes instead of stalling it.
# A test program that is itself a Windows exe runs under Wine directly.
for tests in "$@"; do
  case $tests in
    *.exe) timeout 600 "$wine" "$tests" ;;
    *) GRIZZEN_WRAPPER=$wine GRIZZEN_BINARY=$exe timeout 600 "$tests" ;;
  esac
done
GRIZZEN_WRAPPER=$wine GRIZZEN_BINARY=$no_manifest_exe GRIZZEN_CODE_PAGE=1252 \
  timeout 600 "$e2e_tests" --gtest_filter='NamesTest.*'

# On a console, grizzen sets the output code page to its own (UTF-8) for the
# run; the console must have its own back afterwards, after the help exit as
# after a conversion. Wine gives a program a console when it runs on a
# terminal: script(1) provides one, and cmd runs the probe before and after
# each grizzen run in that one console.
probe=$(dirname "$exe")/console-code-page.exe
[ -f "$probe" ] || { echo "no $probe" >&2; exit 1; }
if ! script -qec true /dev/null >/dev/null 2>&1; then
  # A chroot without /dev/pts, say.
  echo "SKIPPED: the console code page check: script(1) cannot open a terminal here"
  exit 0
fi
windows_path() { echo "Z:${1//\//\\}"; }
scratch=$(mktemp -d)
trap '/usr/lib/wine/wineserver -k || true; rm -rf "$scratch"' EXIT
cp "$(dirname "$0")/../../samples/"*.bmp "$scratch/"
sample=$(cd "$scratch" && ls *.bmp | head -n 1)
p=$(windows_path "$probe") g=$(windows_path "$exe")
shown=$(cd "$scratch" && timeout 120 script -qec \
  "$wine cmd /c '$p & $g -h & $p & $g $sample & $p'" /dev/null |
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r')
pages=$(grep -ao 'console-output-code-page:[0-9]*' <<<"$shown" | grep -o '[0-9]*$' || true)
grep -aqF '[h12]' <<<"$shown" && grep -aqF "$sample" <<<"$shown" ||
  { echo "grizzen did not run on the console: $shown" >&2; exit 1; }
if [ "$(wc -l <<<"$pages")" != 3 ] || [ "$(sort -u <<<"$pages" | wc -l)" != 1 ]; then
  echo "the console's output code page was not put back: $(echo $pages)" >&2
  exit 1
fi
echo "console output code page kept: $(echo $pages)"
