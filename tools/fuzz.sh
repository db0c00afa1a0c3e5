#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each for its budget
# (seconds per target, default 30) over its seed corpus. New inputs go to a scratch folder, never into the corpus.
# With --build-only it builds them and stops.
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
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DKST_FUZZ=ON -DBUILD_SHARED_LIBS=OFF >/dev/null
# All targets in one build, so the libraries they share build once, with every core.
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]%%:*}"
[ "$budget" != --build-only ] || exit 0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each libFuzzer run is single-threaded: the targets run side by side, at most one per core, each for its budget.
run() {
  local target=${1%%:*} corpus=${1#*:} status=0
  mkdir -p "$work/$target"
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$target" -max_total_time="$budget" -print_final_stats=1 \
    "$work/$target" "$top/tests/fuzz/corpus/$corpus" >"$work/$target.log" 2>&1 || status=$?
  echo "$status" >"$work/$target.status"
}
for entry in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  run "$entry" &
done
wait
failed=0
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  status=$(cat "$work/$target.status")
  echo "== $target: exit status $status"
  tail -n 40 "$work/$target.log"
  [ "$status" = 0 ] || failed=1
done
exit "$failed"
