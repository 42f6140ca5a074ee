#!/usr/bin/env bash
# Valgrind's memcheck over one whole client session (tests/clients/one_scan_main): no invalid
# access, no use of uninitialised memory, nothing definitely or indirectly lost.
#   tests/clients/valgrind-scan.sh [build directory (default build)]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
program=$build/tests/one_scan_main
if [[ ! -x $program ]]; then
    cmake --build "$build" --target one_scan_main >/dev/null
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The driver's line on standard output is not the checker's business.
TMPDIR=$tmp valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
    --track-origins=yes --quiet "$program" >/dev/null
echo "valgrind memcheck: one session clean"
