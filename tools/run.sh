#!/usr/bin/env bash
# Sets up, builds and runs the application's main job: with a movie, serves it as HLS with kestro-serve
# (any further arguments go to kestro-serve); without one, the shell's smoke check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh"
if [ $# -eq 0 ]; then
    exec "$top/build/bin/kestro" --smoke
fi
exec "$top/build/bin/kestro-serve" "$@"
