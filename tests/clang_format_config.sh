#!/usr/bin/env bash
# The tree's .clang-format is read by the clang-format Debian 12 ships (14):
# a key it does not know fails here, not in someone's editor.  Skips (77)
# with the reason when it is not installed.
#   tests/clang_format_config.sh SOURCE_DIR
set -euo pipefail
cd "$1"
tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$tool" ]; then
  echo "skipped: clang-format is not installed (the Debian package clang-format-14)"
  exit 77
fi
"$tool" --version
# Against a file below the root, so that the root's .clang-format is the one found.
"$tool" --style=file --assume-filename=src/any.cpp --dump-config >/dev/null
