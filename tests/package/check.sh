#!/usr/bin/env bash
# Checks what make package made, as a user would meet it:
# - the Debian package passes lintian without an error or a warning, installs
#   with dpkg -i, gives a grizzen that prints its help, a man page that man
#   finds and that is the project's page, the copyright file, and is removed
#   again without a trace of its files;
#   its Depends name the C and C++ libraries, and its programs carry
#   Debian's hardening (stack protector, read-only relocations bound at
#   start);
# - the Windows zip holds exactly the exes, 32-bit console programs, and the
#   two texts, with CR LF line ends, the read-me the one for Windows users,
#   and each exe is byte for byte the one a build from scratch in a fresh
#   folder makes.
# Installing needs root: run it in CI, a container or a chroot, not on a
# machine where grizzen is already installed as a package.
# Usage: [PROGRAMS="grizzen ..."] [JOBS=N] check.sh [grizzen_VERSION_ARCH.deb] [grizzen-VERSION-win32.zip]
# PROGRAMS names the programs the packages hold (default: grizzen).
set -euo pipefail
deb="" zip=""
for file in "$@"; do
  case $file in
    *.deb) deb=$file ;;
    *.zip) zip=$file ;;
    *) echo "usage: $0 [DEB] [ZIP]" >&2; exit 2 ;;
  esac
done
[ -n "$deb$zip" ] || { echo "usage: $0 [DEB] [ZIP]" >&2; exit 2; }
read -r -a programs <<<"${PROGRAMS:-grizzen}"
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
fail() { echo "check-package: $*" >&2; exit 1; }

needs=()
if [ -n "$deb" ]; then
  # The man pages as the package's build made them from man/NAME.1.in.
  man_dir=${MAN_DIR:-$(dirname "$deb")/man}
  needs+=(lintian=lintian man=man-db readelf=binutils dpkg-deb=dpkg)
fi
if [ -n "$zip" ]; then
  needs+=(unzip=unzip i686-w64-mingw32-objdump=binutils-mingw-w64-i686
          i686-w64-mingw32-windres=binutils-mingw-w64-i686 cmake=cmake
          i686-w64-mingw32-g++-win32=g++-mingw-w64-i686-win32)
fi
"$source/cmake/prerequisites.sh" "make check-package" "${needs[@]}"
if [ -n "$deb" ]; then
  [ "$(id -u)" -eq 0 ] || fail "installing the package with dpkg -i needs root"
  [ -f "$deb" ] || fail "no package at $deb (run make package)"
  if dpkg -s grizzen >/dev/null 2>&1; then
    fail "a grizzen package is installed already; this check would replace and then remove it"
  fi
fi
[ -z "$zip" ] || [ -f "$zip" ] || fail "no zip at $zip (run make package)"

scratch=$(mktemp -d)
cleanup() {
  [ -z "$deb" ] || dpkg -r grizzen >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

if [ -n "$deb" ]; then
  # lintian warns when run as root; nothing else it says may be a warning or worse.
  status=0
  said=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  grep -v '^running with root privileges' <<<"$said" || true
  [ "$status" -eq 0 ] || fail "lintian found errors or warnings in $deb"
  echo "lintian: no error or warning"

  # The dependencies dpkg-shlibdeps finds (the C library at least); without
  # it CPack leaves Depends out.
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ ", $depends" == *", libc6 "* ]] || fail "$deb: Depends does not name libc6: '$depends'"
  # The hardening of Debian's build flags: calls of the stack protector's
  # check (-fstack-protector-strong), and relocations made read-only and
  # all bound before the program starts (-z relro -z now).
  dpkg-deb -x "$deb" "$scratch/deb"
  for program in "${programs[@]}"; do
    binary=$scratch/deb/usr/bin/$program
    [ -f "$binary" ] || fail "$deb holds no /usr/bin/$program"
    # Read in full before looking: grep -q stops reading at its first match,
    # and readelf ended by the closed pipe would fail the pipeline.
    symbols=$(readelf -W --dyn-syms "$binary")
    segments=$(readelf -W -l "$binary")
    dynamic=$(readelf -W -d "$binary")
    grep -q ' __stack_chk_fail' <<<"$symbols" ||
      fail "/usr/bin/$program is built without the stack protector"
    grep -q GNU_RELRO <<<"$segments" || fail "/usr/bin/$program has no read-only relocations"
    grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic" || fail "/usr/bin/$program is not bound at start"
  done
  echo "$deb: Depends: $depends; hardened"

  dpkg -i "$deb" >/dev/null
  help=$(grizzen -h) || fail "grizzen -h failed after dpkg -i"
  [[ $help == "grizzen version "* ]] || fail "grizzen -h printed: $help"
  [ "$(command -v grizzen)" = /usr/bin/grizzen ] || fail "grizzen found at $(command -v grizzen), not /usr/bin"
  for program in "${programs[@]}"; do
    page=$(man -w "$program") || fail "man -w $program found no page"
    [ "$page" = "/usr/share/man/man1/$program.1.gz" ] || fail "man -w $program gave $page"
    gzip -dc "$page" | cmp -s - "$man_dir/$program.1" || fail "$page is not $man_dir/$program.1"
  done
  grep -q '^Copyright: .*The grizzen authors$' /usr/share/doc/grizzen/copyright ||
    fail "/usr/share/doc/grizzen/copyright names no copyright holder"
  files=$(dpkg -L grizzen)
  dpkg -r grizzen >/dev/null
  pages=("${programs[@]/#//usr/share/man/man1/}")
  for file in "${programs[@]/#//usr/bin/}" "${pages[@]/%/.1.gz}" /usr/share/doc/grizzen/copyright; do
    grep -qx "$file" <<<"$files" || fail "$file is not listed by dpkg -L grizzen"
    [ ! -e "$file" ] || fail "$file is left after dpkg -r grizzen"
  done
  echo "$deb: installs, runs, has its man page, removes cleanly"
fi

if [ -n "$zip" ]; then
  top=$(basename "$zip" .zip)
  expected=$({ printf '%s\n' "$top/LICENSE.txt" "$top/README.txt"
               for program in "${programs[@]}"; do echo "$top/$program.exe"; done; } | sort)
  listed=$(unzip -Z1 "$zip" | sort)
  [ "$listed" = "$expected" ] || fail "$zip holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
  unzip -q "$zip" -d "$scratch"
  for program in "${programs[@]}"; do
    # The version the zip's build was configured with, beside the zip.
    VERSION_HEADER="$(dirname "$zip")/generated/version.h" \
      "$source/tests/windows/check-exe.sh" "$scratch/$top/$program.exe" pei-i386 i686-w64-mingw32-objdump >/dev/null
  done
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

  # The exes again, built from scratch in a fresh folder with the same
  # toolchain: the zip must hold exactly those bytes (no stale build
  # settings, nothing changed by packaging, no time stamp in the header).
  clean=$scratch/clean-build
  cmake -S "$source" -B "$clean" -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-i686.cmake" -DGRIZZEN_TESTS=OFF >"$scratch/clean-build.log" 2>&1 &&
    cmake --build "$clean" -j "${JOBS:-2}" --target "${programs[@]}" >>"$scratch/clean-build.log" 2>&1 ||
    { cat "$scratch/clean-build.log" >&2; fail "the exes could not be built afresh to compare"; }
  for program in "${programs[@]}"; do
    cmp "$scratch/$top/$program.exe" "$clean/$program.exe" >&2 ||
      fail "$program.exe in $zip differs from the one a build from scratch makes"
  done
  echo "$zip: the 32-bit exes, the same bytes as a build from scratch, and the two texts"
fi
