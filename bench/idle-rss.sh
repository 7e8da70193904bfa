# Peak resident memory idle with the window shown, against a bare Qt window
# program; then against a bare window of the same size showing the same texts.
. "$(dirname "$0")/common.inc"
read -r _ ours_kb < <("$QUORLIN_BENCH_BIN/bench_startup" ours "$QUORLIN_BENCH_BIN/quorlin-optimizer" 5)
read -r _ bare_kb < <("$QUORLIN_BENCH_BIN/bench_startup" bare "$QUORLIN_BENCH_BIN/bench_bare-window" 5)
read -r _ texts_kb < <("$QUORLIN_BENCH_BIN/bench_startup" bare "$QUORLIN_BENCH_BIN/bench_bare-window" 5 texts)
rss_line() {
    awk -v n="$1" -v o="$2" -v bn="$3" -v b="$4" 'BEGIN { printf "bench %s: ours %.1f MB, %s %.1f MB, ratio %.3f\n", n, o/1024, bn, b/1024, (b > 0 ? o/b : 0) }'
}
rss_line idle-rss "$ours_kb" bare-qt-window "$bare_kb"
rss_line idle-rss-texts "$ours_kb" bare-qt-window-with-texts "$texts_kb"
