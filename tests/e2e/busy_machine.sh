#!/bin/sh
# Runs a command beside a load of twice the cores: half of it busy loops,
# half writers of 64 MB files that sync after each one, in a directory of
# their own. The load stops however the command ends; its status is the
# command's.
#   tests/e2e/busy_machine.sh make test
set -u
cores=$(nproc 2>/dev/null || echo 2)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/busy-machine.XXXXXX") || exit 1
pids=""

stop_load() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

n=0
while [ "$n" -lt "$cores" ]; do
  sh -c 'while :; do :; done' &
  pids="$pids $!"
  sh -c 'while :; do dd if=/dev/zero of="$1" bs=1M count=64 conv=fsync 2>/dev/null; sync; rm -f "$1"; done' \
    writer "$scratch/file.$n" &
  pids="$pids $!"
  n=$((n + 1))
done
echo "busy machine: $cores busy loops and $cores writers with syncs beside: $*"
"$@"
