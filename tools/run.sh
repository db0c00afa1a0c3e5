#!/usr/bin/env bash
# Sets up, builds (a release build of the application alone, without sanitizers, tests or benchmarks, in
# build-release/) and starts the application with the given movie files, folders or http(s) URLs; when Kestro is
# already running, they go to its current window.
# `kestro-serve` (build-release/bin/kestro-serve) stays as a tool that serves one movie as HLS without a receiver.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
"$top/tools/setup.sh"
KST_BUILD_DIR=$build "$top/tools/build.sh" -DCMAKE_BUILD_TYPE=Release -DKST_SANITIZE=OFF -DKST_BUILD_TESTS=OFF >&2
exec "$build/bin/kestro" "$@"
