# The cleanup scan over 200,000 files in 2,000 folders, against du -sb of the
# same tree in the same run.
. "$(dirname "$0")/common.inc"
set -euo pipefail
bench_against_du cleanup-walk "$QUORLIN_BENCH_BIN/bench_cleanup-walk" scan
