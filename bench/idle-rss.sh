# Peak resident memory idle with the window shown, against a bare Qt window program.
. "$(dirname "$0")/common.inc"
read -r _ ours_kb < <("$QUORLIN_BENCH_BIN/bench_startup" ours "$QUORLIN_BENCH_BIN/quorlin-optimizer" 5)
read -r _ bare_kb < <("$QUORLIN_BENCH_BIN/bench_startup" bare "$QUORLIN_BENCH_BIN/bench_bare-window" 5)
awk -v o="$ours_kb" -v b="$bare_kb" 'BEGIN { printf "bench idle-rss: ours %.1f MB, bare-qt-window %.1f MB, ratio %.3f\n", o/1024, b/1024, (b > 0 ? o/b : 0) }'
