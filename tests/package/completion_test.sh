#!/usr/bin/env bash
# The bash completion of pelvor-render and pelvor-farm against the programs'
# own --help: every option the help lists is completed and nothing else, and
# the values of --mode and --depth are offered.
#   completion_test.sh COMPLETION_DIR [PROGRAM_DIR]
# COMPLETION_DIR holds the files named after the programs; the programs come
# from PROGRAM_DIR, or from PATH.
set -euo pipefail
dir=${1:?completion folder}
bin=${2:-}
failed=0
for program in pelvor-render pelvor-farm; do
  exe=${bin:+$bin/}$program
  # shellcheck disable=SC1090
  source "$dir/$program"
  fn=$(complete -p "$program" | sed -E 's/.* -F ([^ ]+) .*/\1/')
  complete_words() { # words... -> the completions of the last one
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    "$fn"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u
  }
  want=$("$exe" --help | grep -oE '^ +(-[a-zA-Z],)?--[a-z0-9-]+' | tr ',' '\n' | tr -d ' ' | sort -u)
  got=$(complete_words -)
  if [ "$want" != "$got" ]; then
    echo "FAIL $program: the completed options differ from --help:" >&2
    diff <(echo "$want") <(echo "$got") >&2 || true
    failed=1
  fi
  if [ "$(complete_words --mode '' | tr '\n' ' ')" != "levels threshold " ]; then
    echo "FAIL $program: --mode does not offer levels and threshold" >&2
    failed=1
  fi
  if [ "$(complete_words --depth '' | tr '\n' ' ')" != "16 8 float " ]; then
    echo "FAIL $program: --depth does not offer 8, 16 and float" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "ok: completion matches --help for both programs"
[ "$failed" = 0 ]
