#!/bin/sh
# The C++ sources are laid out as .clang-format says, by clang-format 14:
# another version lays some lines out otherwise, so without that one the
# check is skipped (status 77).
set -eu
cd "$1"
if ! command -v clang-format-14 >/dev/null 2>&1; then
  echo "clang-format-14 is not installed: the layout is not checked"
  exit 77
fi
if command -v git >/dev/null 2>&1 && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
else
  find base bench console files matrixtrim readercard readercard-tool tests \( -name '*.cpp' -o -name '*.h' \) \
    -print0 | xargs -0 clang-format-14 --dry-run --Werror
fi
echo "every C++ source is laid out as .clang-format says"
