#!/usr/bin/env bash
# Configures and builds the project (CMake + Ninja) into $KST_BUILD_DIR, by default build/ (the test build, with
# sanitizers). Further arguments go to CMake's configure step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KST_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja "$@"
cmake --build "$build" --parallel "$(nproc)"
