# Start-up to the window shown, against a bare Qt window program (median of 9 runs each).
. "$(dirname "$0")/common.inc"
read -r ours_s _ < <("$QUORLIN_BENCH_BIN/bench_startup" ours "$QUORLIN_BENCH_BIN/quorlin-optimizer" 9)
read -r bare_s _ < <("$QUORLIN_BENCH_BIN/bench_startup" bare "$QUORLIN_BENCH_BIN/bench_bare-window" 9)
bench_line startup "$ours_s" bare-qt-window "$bare_s"
