#!/bin/bash
# The bash completion of readercard-tool as a user's TAB meets it: the
# commands, the options and their values from the tool's own help, file
# names where the help asks for a file.
# Usage: bash_completion_test.sh COMPLETION_SCRIPT TOOL
set -u
script=$1
tool=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/completion-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch DataCard.dat readers.csv
# shellcheck source=/dev/null
source "$script" || exit 1
complete -p readercard-tool >/dev/null || { echo "no completion for readercard-tool"; exit 1; }

status=0
# Expect WANTED WORD...: the sorted completions of the line whose words follow.
Expect() {
  local wanted=$1
  shift
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _readercard_tool "$tool"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "${got% }" != "$wanted" ]; then
    echo "readercard-tool $*<TAB>: got '${got% }', wanted '$wanted'"
    status=1
  fi
}

Expect "check export import repair" ""
Expect "check" "ch"
Expect "--file --format" "--f"
Expect "--dates --debtors --dry-run --encoding --file --format --help --no-progress --pensioners --progress \
--quiet --rows --spreadsheet --version" "check" "--"
Expect "csv json sql xlsx" "export" "--format" ""
Expect "csv json sql xlsx" "export" "--format" "="
Expect "json" "export" "--format" "=" "j"
Expect "cp1251 cp866 koi8-r" "import" "--encoding" ""
Expect "loans readers" "export" "--rows" ""
Expect "iso" "export" "--dates" ""
Expect "DataCard.dat readers.csv" "import" "--dry-run" ""
Expect "DataCard.dat" "check" "--file" "Da"
Expect "DataCard.dat" "--file" "=" "D"
Expect "check export import repair" "--file" "x.dat" ""
Expect "DataCard.dat readers.csv" "import" "--format" "csv" ""
Expect "" "check" ""
exit $status
