#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each for its budget
# (seconds per target, default 30) over its seed corpus. New inputs go to a scratch folder, never into the corpus.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
budget=${1:-30}
build="$top/build-fuzz"
# target:corpus folder under tests/fuzz/corpus
targets=(
  pairing_input_fuzz:pairing
  srt_input_fuzz:srt
  probe_output_fuzz:probe
  hls_request_fuzz:hls
  cast_frame_fuzz:cast
  cbor_document_fuzz:cbor
  http_message_fuzz:http
)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DKST_FUZZ=ON >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  corpus=${entry#*:}
  cmake --build "$build" -j4 --target "$target"
  mkdir -p "$work/$target"
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$target" -max_total_time="$budget" -print_final_stats=1 \
    "$work/$target" "$top/tests/fuzz/corpus/$corpus"
done
