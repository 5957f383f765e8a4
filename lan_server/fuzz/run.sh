#!/usr/bin/env bash
# Builds the LAN server fuzz targets with clang and runs each for the given number of seconds.
# Usage: bash lan_server/fuzz/run.sh [seconds]   (KAVORI_FUZZ_BUILD picks the build folder;
# KAVORI_FUZZ_PREBUILT=1 runs the targets already built there)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-60}"
build="${KAVORI_FUZZ_BUILD:-$root/build-fuzz}"
compiler="${CXX:-}"
if [[ -z "$compiler" || "$compiler" != *clang* ]]; then
  compiler="$(command -v clang++ || command -v clang++-14)"
fi

# The test suite runs targets the build step made (KAVORI_FUZZ_PREBUILT=1): building them takes
# minutes, which a timed test must not spend.
if [[ "${KAVORI_FUZZ_PREBUILT:-}" != 1 ]]; then
  cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
  cmake --build "$build" -j 2 >/dev/null
fi
for target in request api_json decoders; do
  if [[ ! -x "$build/kavori_fuzz_$target" ]]; then
    echo "fuzz_$target: not built in $build (run the build first)" >&2
    exit 1
  fi
done

status=0
for target in request api_json decoders; do
  work="$build/corpus-$target"
  artifacts="$build/artifacts-$target"
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts"
  seeds="$here/corpus/$target"
  [[ "$target" == decoders ]] && seeds="$root/common/fuzz/corpus/decoders"
  echo "fuzz_$target: ${seconds} s"
  # New inputs go to the build folder; the committed seeds are only read.
  set +e
  "$build/kavori_fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "$seeds" >"$build/fuzz_$target.log" 2>&1
  rc=$?
  set -e
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY)" "$build/fuzz_$target.log" || true
  if [[ $rc -ne 0 ]] || compgen -G "$artifacts/*" >/dev/null; then
    echo "fuzz_$target: fault found (exit $rc), see $build/fuzz_$target.log and $artifacts/" >&2
    tail -40 "$build/fuzz_$target.log" >&2
    status=1
  fi
done
if [[ $status -eq 0 ]]; then echo "fuzzing: no fault found"; fi
exit $status
