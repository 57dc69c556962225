#!/usr/bin/env bash
# `make fuzz`: builds every harness of fuzz/ with clang and libFuzzer (ASan and UBSan on) in its own build
# folder and runs each for FUZZ_SECONDS, FUZZ_JOBS of them side by side.
#
# Each harness grows a working corpus in <build>/corpus/<name>/, seeded from fuzz/corpus/<name>/ (which it
# only reads, so the committed corpus stays small). Crashes, leaks, time-outs and slow inputs land in
# <build>/findings/<name>/; the end of the run prints the command that replays each of them.
#
#   FUZZ_SECONDS  run time of each harness (default 60)
#   FUZZ_JOBS     harnesses at once, and compile jobs (default 3)
#   FUZZ_ONLY     names of the harnesses to run, blank-separated (default all)
#   FUZZ_BUILD    the build folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-3}
build=${FUZZ_BUILD:-build-fuzz}

scripts/install-deps.sh
# The compiler flags of a fuzz build are set in one place, the root CMakeLists.txt (KN_FUZZ).
cmake -S . -B "$build" -G Ninja -DKN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 > /dev/null

if [[ -n "${FUZZ_ONLY:-}" ]]; then
  read -ra names <<< "$FUZZ_ONLY"
else
  mapfile -t names < <(grep -v '^$' "$build/fuzz/harnesses.txt")
fi
targets=()
for name in "${names[@]}"; do targets+=("kn_${name}_fuzz"); done
# Only the harnesses and the libraries they link are built.
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

run_one() {
  local name=$1 build=$2 seconds=$3
  local corpus="$build/corpus/$name" findings="$build/findings/$name" log="$build/findings/$name.log"
  mkdir -p "$corpus" "$findings"
  local before
  before=$(find "$corpus" -type f | wc -l)
  # -timeout: an input that takes longer is a finding (time-out), as is one above 2 GiB of memory.
  "$build/fuzz/kn_${name}_fuzz" "$corpus" "fuzz/corpus/$name" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 > "$log" 2>&1 || true
  local after line
  after=$(find "$corpus" -type f | wc -l)
  line=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov:' | tail -1 || true)
  local cov execs
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<< "$line")
  execs=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log")
  printf '%-20s cov %-6s exec/s %-8s corpus %s -> %s\n' "$name" "${cov:-?}" "${execs:-?}" "$before" "$after"
}
export -f run_one

echo "Fuzzing ${#names[@]} harnesses for ${seconds}s each, $jobs at a time"
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$build" "$seconds"

found=0
for name in "${names[@]}"; do
  for artifact in "$build/findings/$name"/*; do
    [[ -e "$artifact" ]] || continue
    found=1
    echo "finding: $artifact"
    echo "  replay: $build/fuzz/kn_${name}_fuzz $artifact"
  done
done
if ((found)); then
  echo "Logs: $build/findings/<name>.log"
  exit 1
fi
echo "No findings."
