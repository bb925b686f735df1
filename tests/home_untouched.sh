#!/usr/bin/env bash
# Runs the unit tests that make folders closed to other users with the
# person's home folder (as the user database names it, and as HOME) empty and
# read-only, no TMPDIR, and the cache folder in the shared /tmp, as a
# runner's may be: a test that writes into the home fails on the spot, and so
# does one that leaves its AI runs to the runner's cache folder. Skipped (77) when the tree lies inside the
# home folder, which hiding the home would hide too.
set -euo pipefail
unit_tests="$1"
filter="$2"
home="$(getent passwd "$(id -u)" | cut -d: -f6)"
here="$(realpath "$unit_tests")"
case "$here/" in
  "$(realpath "$home")"/*)
    echo "the tests lie inside the home folder $home: it cannot be hidden from them"
    exit 77
    ;;
esac
# As root, a mount namespace alone: in a user namespace of its own the tests
# could not give a file to another user.
namespace=(-m)
[ "$(id -u)" -eq 0 ] || namespace=(-Urm)
if ! unshare "${namespace[@]}" true 2>/dev/null; then
  echo "no mount namespace can be made here (unshare ${namespace[*]})"
  exit 77
fi
watched="$(mktemp -d)"
shared="$(mktemp -d -p /tmp)"
trap 'rm -rf "$watched" "$shared"' EXIT
unshare "${namespace[@]}" bash -c '
  set -e
  mount --bind "$1" "$2"
  mount -o remount,bind,ro "$2"
  exec env -u TMPDIR -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR HOME="$2" XDG_CACHE_HOME="$5/cache" \
    "$3" --gtest_filter="$4"
' _ "$watched" "$home" "$unit_tests" "$filter" "$shared"
if [ -n "$(ls -A "$watched")" ]; then
  echo "the tests wrote into the home folder:" >&2
  ls -A "$watched" >&2
  exit 1
fi
