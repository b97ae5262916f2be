#!/usr/bin/env bash
# Prints the dynamic loader's time at start (glibc's LD_DEBUG=statistics, in CPU cycles) and the
# count of loaded libraries: the shell (in a sign-in mode that needs no window) beside a bare
# program linked with WebKitGTK alone, alternating runs, medians and their ratio. A figure, not a test.
#   loader_bench.sh BARE SHELL [MORE_SHELLS...]     (RUNS=N to change the 31 runs)
set -euo pipefail
runs=${RUNS:-31}
bare=$1
shift

cycles() {
  LD_DEBUG=statistics "$@" 2>&1 >/dev/null |
    sed -n 's/.*total startup time in dynamic loader: \([0-9]*\) cycles.*/\1/p' | head -n1
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
libraries() { ldd "$1" | grep -c '=>'; }

declare -A samples
for ((i = 0; i < runs; i++)); do
  samples[bare]+="$(cycles "$bare") "
  for exe in "$@"; do samples[$exe]+="$(cycles "$exe" --kelvo-signin-state) "; done
done

base=$(tr ' ' '\n' <<<"${samples[bare]}" | grep . | median)
printf 'loader at start, median of %d alternating runs (cycles; libraries)\n' "$runs"
printf '  %-60s %12.0f  %3d\n' "bare WebKitGTK" "$base" "$(libraries "$bare")"
for exe in "$@"; do
  m=$(tr ' ' '\n' <<<"${samples[$exe]}" | grep . | median)
  printf '  %-60s %12.0f  %3d  ratio %.2f\n' "$exe" "$m" "$(libraries "$exe")" "$(awk -v a="$m" -v b="$base" 'BEGIN { print a / b }')"
done
