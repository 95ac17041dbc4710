#!/usr/bin/env bash
# The project's shell scripts through shellcheck: scripts/, its lib/ and
# CI's.  Skips (77) with the reason when shellcheck is not installed.
#   tests/shellcheck.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if ! command -v shellcheck >/dev/null; then
  echo "skipped: shellcheck is not installed (the Debian package shellcheck)"
  exit 77
fi
files=()
for f in scripts/* scripts/lib/* .ci/* tests/shellcheck.sh tests/clang_format_config.sh; do
  [ -f "$f" ] || continue
  # Sourced files end in .sh; the rest say their shell on the first line.
  case $f in
    *.sh) files+=("$f"); continue ;;
  esac
  case $(head -n 1 "$f") in
    '#!'*bash*|'#!'*/sh) files+=("$f") ;;
  esac
done
echo "shellcheck over ${#files[@]} scripts: ${files[*]}"
shellcheck -x "${files[@]}"
