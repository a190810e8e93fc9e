#!/bin/sh
# Builds the programs as `make run` does, with every test package hidden,
# then asks each built program its version.
# Usage: bare_machine_build.sh SOURCE_DIR
set -eu
source_dir=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bare-build-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# A make of its own, not a part of the one that runs the tests.
unset MAKEFLAGS MFLAGS MAKELEVEL

hidden="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
hidden="$hidden -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON"
# An empty search path: pkg-config, if anything asked it, would find nothing.
PKG_CONFIG_LIBDIR=$scratch/no-packages PKG_CONFIG_PATH= \
  make -C "$source_dir" --no-print-directory build BUILD_DIR="$scratch/build" \
  CMAKE_ARGS="$hidden" >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }

for program in readercard matrixtrim; do
  version=$("$scratch/build/bin/$program" --version) || { echo "$program does not run"; exit 1; }
  case $version in
    "$program "[0-9]*) ;;
    *) echo "$program --version said: $version"; exit 1 ;;
  esac
done
