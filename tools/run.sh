#!/usr/bin/env bash
# Sets up, builds and runs the application's main job.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/setup.sh"
"$top/tools/build.sh"
exec "$top/build/bin/kestro" --smoke "$@"
