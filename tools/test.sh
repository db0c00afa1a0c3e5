#!/usr/bin/env bash
# Sets up, builds (the sanitizer build, in build/) and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh"
# The tree stays formatted and its libraries stay in their layers.
"$top/tools/check-format.sh"
"$top/tools/check-layers.py" "$top" "$top/build"
# Independent protocol peers and web players used by the acceptance tests, pinned by their lock files (npm comes
# with tools/setup.sh).
while IFS= read -r lock; do
  (cd "$(dirname "$lock")" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
done < <(find "$top/tests" -path '*/node_modules' -prune -o -name package-lock.json -print)
cd "$top/build"
ctest --output-on-failure -j"$(nproc)" "$@"
