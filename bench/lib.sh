# Shared by the bench/*/run.sh scripts (sourced, not run). Each comparison times
# two shell functions, ours and the peer's, in alternating runs, and reports the
# ratio of their median times and both peak memories (the largest resident set
# of any process the function ran, from GNU time).

# bench_time FUNCTION: runs it once; prints "<seconds> <peak KiB>". The
# disk is flushed first, untimed, so that no run waits for what an earlier
# one left to write back.
bench_time() {
  local out
  sync
  out=$(mktemp)
  if ! /usr/bin/time -f '%e %M' -o "$out" bash -c "$1" >/dev/null 2>"$out.err"; then
    echo "bench: $1 failed:" >&2
    cat "$out.err" >&2
    rm -f "$out" "$out.err"
    return 1
  fi
  tail -n 1 "$out"
  rm -f "$out" "$out.err"
}

# bench_median: the median of the numbers on standard input, one a line.
bench_median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

bench_failed=0

# bench_compare LABEL RUNS OURS PEER MAX_RATIO [MAX_OURS_MIB] [MAX_MEMORY_RATIO]
# OURS and PEER are names of exported shell functions (export -f). Prints one
# line and sets bench_failed=1 when the ratio of medians exceeds MAX_RATIO, our
# peak memory exceeds MAX_OURS_MIB, or the ratio of the peak memories exceeds
# MAX_MEMORY_RATIO (the last two only when given and not empty). GNU time counts
# in hundredths of a second: a function that runs a short command repeats it.
bench_compare() {
  local label=$1 runs=$2 ours=$3 peer=$4 max_ratio=$5 max_mib=${6:-} max_mem_ratio=${7:-}
  local i ours_t=() peer_t=() ours_m=0 peer_m=0 t m
  for ((i = 0; i < runs; i++)); do
    read -r t m < <(bench_time "$ours") || { bench_failed=1; return 1; }
    ours_t+=("$t"); ((m > ours_m)) && ours_m=$m
    read -r t m < <(bench_time "$peer") || { bench_failed=1; return 1; }
    peer_t+=("$t"); ((m > peer_m)) && peer_m=$m
  done
  local ours_med peer_med ratio verdict=PASS
  ours_med=$(printf '%s\n' "${ours_t[@]}" | bench_median)
  peer_med=$(printf '%s\n' "${peer_t[@]}" | bench_median)
  ratio=$(awk -v a="$ours_med" -v b="$peer_med" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  awk -v r="$ratio" -v l="$max_ratio" 'BEGIN { exit !(r <= l) }' || verdict=FAIL
  if [ -n "$max_mib" ] && ((ours_m > max_mib * 1024)); then verdict=FAIL; fi
  local mem_ratio
  mem_ratio=$(awk -v a="$ours_m" -v b="$peer_m" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  if [ -n "$max_mem_ratio" ]; then
    awk -v r="$mem_ratio" -v l="$max_mem_ratio" 'BEGIN { exit !(r <= l) }' || verdict=FAIL
  fi
  printf '%s: ours %ss %dMiB, peer %ss %dMiB, ratio %sx, memory %sx (limits %sx%s%s) %s\n' \
    "$label" "$ours_med" $((ours_m / 1024)) "$peer_med" $((peer_m / 1024)) "$ratio" "$mem_ratio" \
    "$max_ratio" "${max_mib:+, ${max_mib}MiB}" "${max_mem_ratio:+, memory ${max_mem_ratio}x}" "$verdict"
  [ "$verdict" = PASS ] || bench_failed=1
}
