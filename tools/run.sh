#!/usr/bin/env bash
# Sets up, builds (a release build without sanitizers, in build-release/) and runs the application's main job:
# with a movie, serves it as HLS with kestro-serve (any further arguments go to kestro-serve); without one, the
# shell's smoke check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
"$top/tools/setup.sh"
KST_BUILD_DIR=$build "$top/tools/build.sh" -DCMAKE_BUILD_TYPE=Release -DKST_SANITIZE=OFF >&2
if [ $# -eq 0 ]; then
    exec "$build/bin/kestro" --smoke
fi
exec "$build/bin/kestro-serve" "$@"
