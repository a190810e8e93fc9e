#!/bin/sh
# The same source built in two directories of different names and depths
# gives the same programs, byte for byte, debug information and build id
# included (the package's build is this one stripped).
# Usage: reproducible_build.sh SOURCE_DIR
set -eu
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/reproducible-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
unset MAKEFLAGS MFLAGS MAKELEVEL

# The files a clone has, with any uncommitted edit of this tree.
CopySource() {
  mkdir -p "$1"
  if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
       xargs -0 tar cf - --no-recursion --ignore-failed-read 2>/dev/null) | tar xf - -C "$1"
  else
    (cd "$source_dir" && tar cf - --exclude='./build' --exclude='./build-*' .) | tar xf - -C "$1"
  fi
}

first=$scratch/one
second=$scratch/elsewhere/a-longer-name
for tree in "$first" "$second"; do
  CopySource "$tree"
  make -C "$tree" --no-print-directory build JOBS=4 \
    CMAKE_ARGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo" >"$scratch/log" 2>&1 ||
    { cat "$scratch/log"; exit 1; }
done

status=0
for program in "$first"/build/bin/*; do
  name=$(basename "$program")
  cmp "$program" "$second/build/bin/$name" || status=1
done
[ -x "$first/build/bin/readercard" ] || { echo "no programs built"; exit 1; }
exit $status
