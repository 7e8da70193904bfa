# The preview of a cleanup card over 200,000 files in 2,000 folders, against
# du -sb of the same tree in the same run (the tree the cleanup-walk benchmark lays out).
. "$(dirname "$0")/common.inc"
set -euo pipefail
bench_against_du cleanup-preview "$QUORLIN_BENCH_BIN/bench_cleanup-preview" preview
