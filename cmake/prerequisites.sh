#!/bin/sh
# Checks that what a make target needs is installed, before the target
# configures or builds anything, and names the Debian packages to install
# when something is missing.
#   cmake/prerequisites.sh "make package-deb" cmake=cmake c++=g++ dpkg-shlibdeps=dpkg-dev
# Each NEED is WHAT=PACKAGE: WHAT is a program looked up on the PATH, or,
# when it holds a slash, a file that must exist (a header, a program at a
# fixed place); PACKAGE is the Debian package that provides it.
# Prints nothing and succeeds when everything is there; otherwise prints one
# line on standard error and fails:
#   make package needs: dpkg-dev (dpkg-buildflags, dpkg-shlibdeps), groff-base (groff);
#   install them with: apt-get install dpkg-dev groff-base
target=${1:?usage: prerequisites.sh TARGET WHAT=PACKAGE...}
shift

# Whether WHAT is there: a regular file at that path (not, say, a device
# standing in for it), or an executable program on the PATH.
present() {
  case $1 in
    */*) [ -f "$1" ] ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

packages=""   # the missing packages, in order, each once
for need in "$@"; do
  what=${need%%=*}
  package=${need#*=}
  if [ -z "$what" ] || [ -z "$package" ] || [ "$what" = "$need" ]; then
    echo "prerequisites.sh: not WHAT=PACKAGE: '$need'" >&2
    exit 2
  fi
  present "$what" && continue
  case " $packages " in
    *" $package "*) ;;
    *) packages="$packages${packages:+ }$package" ;;
  esac
done
[ -n "$packages" ] || exit 0

# Each missing package with what of it was not found.
listed=""
for package in $packages; do
  missing=""
  for need in "$@"; do
    [ "${need#*=}" = "$package" ] || continue
    what=${need%%=*}
    present "$what" && continue
    case ", $missing, " in *", $what, "*) continue ;; esac  # named twice
    missing="$missing${missing:+, }$what"
  done
  listed="$listed${listed:+, }$package ($missing)"
done
if [ "$(echo "$packages" | wc -w)" -eq 1 ]; then them=it; else them=them; fi
echo "$target needs: $listed; install $them with: apt-get install $packages" >&2
exit 1
