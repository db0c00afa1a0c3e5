#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted by the root .clang-format (clang-format 14).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
unformatted=$(git ls-files '*.cpp' '*.h' | while read -r f; do
  clang-format-14 --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$unformatted" ]; then
  echo "Not formatted (run clang-format-14 -i on them):"
  echo "$unformatted"
  exit 1
fi
echo "format: every C++ file is formatted"
