#!/bin/bash
# Runs a test program under Wine for ctest. Wine 8 can kill its own process
# with SIGSEGV (status 139) when the program exits while another thread of it
# is still starting: the thread's signal handler faults before the thread has
# its Unix TLS. GoogleTest starts such a thread for SCOPED_TRACE, so a
# one-millisecond test can end before it runs. That crash alone, after the
# run reported every test passed, is retried, at most twice; any other
# status, or a third crash, stands.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for attempt in 1 2 3; do
  wine "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 139 ] || ! grep -q '^\[  PASSED  \]' "$log" || grep -q '^\[  FAILED  \]' "$log"; then
    break
  fi
  [ "$attempt" -lt 3 ] && echo "wine-run: Wine crashed (SIGSEGV) after every test passed; running again" >&2
done
exit "$status"
