#!/usr/bin/env bash
# Checks what make package made, as a user would meet it:
# - the Debian package passes lintian without an error or a warning, installs
#   with dpkg -i, gives a grizzen that prints its help, a man page that man
#   finds and that is the project's page, the copyright file, and is removed
#   again without a trace of its files;
# - the Windows zip holds exactly the exe, a 32-bit console program, and the
#   two texts, with CR LF line ends, the read-me the one for Windows users.
# Installing needs root: run it in CI, a container or a chroot, not on a
# machine where grizzen is already installed as a package.
# Usage: check.sh grizzen_VERSION_ARCH.deb grizzen-VERSION-win32.zip
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DEB ZIP" >&2; exit 2; }
deb=$1 zip=$2
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
fail() { echo "check-package: $*" >&2; exit 1; }

for tool in lintian man unzip i686-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || fail "$tool is missing (Debian packages: lintian man-db unzip binutils-mingw-w64-i686)"
done
[ "$(id -u)" -eq 0 ] || fail "installing the package with dpkg -i needs root"
[ -f "$deb" ] || fail "no package at $deb (run make package)"
[ -f "$zip" ] || fail "no zip at $zip (run make package)"
if dpkg -s grizzen >/dev/null 2>&1; then
  fail "a grizzen package is installed already; this check would replace and then remove it"
fi

# lintian warns when run as root; nothing else it says may be a warning or worse.
status=0
said=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$said" || true
[ "$status" -eq 0 ] || fail "lintian found errors or warnings in $deb"
echo "lintian: no error or warning"

scratch=$(mktemp -d)
cleanup() {
  dpkg -r grizzen >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

dpkg -i "$deb" >/dev/null
help=$(grizzen -h) || fail "grizzen -h failed after dpkg -i"
[[ $help == "grizzen version "* ]] || fail "grizzen -h printed: $help"
[ "$(command -v grizzen)" = /usr/bin/grizzen ] || fail "grizzen found at $(command -v grizzen), not /usr/bin"
page=$(man -w grizzen) || fail "man -w grizzen found no page"
[ "$page" = /usr/share/man/man1/grizzen.1.gz ] || fail "man -w grizzen gave $page"
gzip -dc "$page" | cmp -s - "$source/man/grizzen.1" || fail "$page is not man/grizzen.1"
page=$(man -w grizzen-check) || fail "man -w grizzen-check found no page"
[ "$page" = /usr/share/man/man1/grizzen-check.1.gz ] || fail "man -w grizzen-check gave $page"
gzip -dc "$page" | cmp -s - "$source/man/grizzen-check.1" || fail "$page is not man/grizzen-check.1"
grep -q '^Copyright: .*The grizzen authors$' /usr/share/doc/grizzen/copyright ||
  fail "/usr/share/doc/grizzen/copyright names no copyright holder"
files=$(dpkg -L grizzen)
dpkg -r grizzen >/dev/null
for file in /usr/bin/grizzen /usr/share/man/man1/grizzen.1.gz /usr/share/man/man1/grizzen-check.1.gz \
    /usr/share/doc/grizzen/copyright; do
  grep -qx "$file" <<<"$files" || fail "$file is not listed by dpkg -L grizzen"
  [ ! -e "$file" ] || fail "$file is left after dpkg -r grizzen"
done
echo "$deb: installs, runs, has its man page, removes cleanly"

top=$(basename "$zip" .zip)
expected=$(printf '%s\n' "$top/LICENSE.txt" "$top/README.txt" "$top/grizzen.exe")
listed=$(unzip -Z1 "$zip" | sort)
[ "$listed" = "$expected" ] || fail "$zip holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
unzip -q "$zip" -d "$scratch"
"$source/tests/windows/check-exe.sh" "$scratch/$top/grizzen.exe" pei-i386 i686-w64-mingw32-objdump >/dev/null
for text in LICENSE.txt README.txt; do
  # Every line ends in CR LF: as many CRs as LFs, and no CR elsewhere.
  lf=$(tr -cd '\n' <"$scratch/$top/$text" | wc -c)
  crlf=$(grep -c $'\r$' "$scratch/$top/$text" || true)
  cr=$(tr -cd '\r' <"$scratch/$top/$text" | wc -c)
  [ "$lf" -gt 0 ] && [ "$crlf" -eq "$lf" ] && [ "$cr" -eq "$lf" ] || fail "$text does not end every line in CR LF"
done
grep -q 'MIT License' "$scratch/$top/LICENSE.txt" || fail "LICENSE.txt is not the licence"
tr -d '\r' <"$scratch/$top/README.txt" | cmp -s - "$source/README-windows.txt" ||
  fail "README.txt is not README-windows.txt"
# The read-me speaks to Windows users: nothing of Linux's tools or internals.
if grep -n -E 'apt-get|\bmake\b|/proc|SIG[A-Z]|umask|build/grizzen' "$scratch/$top/README.txt"; then
  fail "README.txt speaks of Linux"
fi
echo "$zip: the 32-bit exe and its two texts"
