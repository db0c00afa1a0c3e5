#!/usr/bin/env bash
# Fails when a tracked C++ file is not formatted by the root .clang-format (clang-format 14). The files go to
# clang-format in batches on every core: a run per file, one after another, took minutes on a busy machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
# A batch holding an unformatted file makes xargs fail, and the report names the file; a failure the report does not
# explain (a file clang-format cannot read) fails the check too.
status=0
git ls-files -z '*.cpp' '*.h' | xargs -0 -n 64 -P "$(nproc)" clang-format-14 --dry-run -Werror >/dev/null 2>"$report" ||
  status=$?
unformatted=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$report" | sort -u)
if [ -n "$unformatted" ]; then
  echo "Not formatted (run clang-format-14 -i on them):"
  echo "$unformatted"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  cat "$report"
  exit 1
fi
echo "format: every C++ file is formatted"
