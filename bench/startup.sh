# Start-up to the window shown, against a bare Qt window program (median of 9
# runs each); then against a bare window of the same size showing the same
# texts, emoji included, whose fonts any window with those texts must load.
. "$(dirname "$0")/common.inc"
read -r ours_s _ < <("$QUORLIN_BENCH_BIN/bench_startup" ours "$QUORLIN_BENCH_BIN/quorlin-optimizer" 9)
read -r bare_s _ < <("$QUORLIN_BENCH_BIN/bench_startup" bare "$QUORLIN_BENCH_BIN/bench_bare-window" 9)
read -r texts_s _ < <("$QUORLIN_BENCH_BIN/bench_startup" bare "$QUORLIN_BENCH_BIN/bench_bare-window" 9 texts)
bench_line startup "$ours_s" bare-qt-window "$bare_s"
bench_line startup-texts "$ours_s" bare-qt-window-with-texts "$texts_s"
