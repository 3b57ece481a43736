#!/usr/bin/env bash
# tools/install-deps on a PATH of stand-ins: it installs only what is missing, through sudo
# where it is not root, and where it cannot install it names the packages and the command.
# The stand-in apt-get and sudo only record how they were called, so nothing is installed.
# usage: install_deps_test.sh INSTALL_DEPS
set -euo pipefail
install_deps="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/netsweep-install-deps.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# bin/: the tools the script itself uses, and g++ and make; cmake is missing.
mkdir "$work/bin" "$work/admin"
for tool in bash id sort env true; do ln -s "$(type -P "$tool")" "$work/bin/$tool"; done
stand_in() { printf '#!/bin/sh\n%s\n' "$2" >"$1"; chmod +x "$1"; }
stand_in "$work/bin/g++" 'exit 0'
stand_in "$work/bin/make" 'exit 0'
# admin/: apt-get and sudo (which drops its options), recording how they were called.
stand_in "$work/admin/apt-get" "echo \"apt-get \$*\" >>'$work/calls.txt'"
stand_in "$work/admin/sudo" "while [ \"\${1#-}\" != \"\$1\" ]; do shift; done
echo \"sudo \$1\" >>'$work/calls.txt'; exec \"\$@\""

# run PATH: install-deps build, with its status in $status and its messages in $work/out.txt.
run() {
  rm -f "$work/calls.txt"
  status=0
  env -i PATH="$1" bash "$install_deps" build </dev/null >"$work/out.txt" 2>&1 || status=$?
}
calls() { cat "$work/calls.txt" 2>/dev/null || true; }

# Nothing missing: nothing is run, nothing is said.
stand_in "$work/bin/cmake" 'exit 0'
run "$work/bin:$work/admin"
((status == 0)) || fail "exit status $status with everything present"
if [ -n "$(calls)" ] || [ -s "$work/out.txt" ]; then fail "ran $(calls) with everything present"; fi
rm "$work/bin/cmake"

# cmake missing, apt-get at hand: only cmake is installed, through sudo unless root.
run "$work/bin:$work/admin"
((status == 0)) || { cat "$work/out.txt" >&2; fail "exit status $status with apt-get at hand"; }
grep -q '^apt-get install .* cmake$' <(calls) || fail "cmake was not installed alone: $(calls)"
if [ "$(id -u)" -ne 0 ]; then
  grep -q '^sudo apt-get' <(calls) || fail "apt-get was not run through sudo: $(calls)"
fi

# cmake missing and no apt-get (nor sudo): the packages and the command are named, status 1.
run "$work/bin"
((status == 1)) || fail "exit status $status, not 1, where nothing can be installed"
if ! grep -q 'these Debian packages cannot be installed: cmake$' "$work/out.txt" \
  || ! grep -q '^  apt-get install cmake$' "$work/out.txt"; then
  cat "$work/out.txt" >&2
  fail "the missing package or the command is not named"
fi
echo "install-deps installs only what is missing and names what it cannot install"
