#!/usr/bin/env bash
# Runs a test program under valgrind's memory checker (the arguments: valgrind's options, then
# the program and its own). Valgrind's report goes to standard error as it comes, as always;
# at its end each error with a stack is printed once more on a single line, so that a log cut
# short (a CI excerpt) still says where a leak or an invalid access came from. The exit status
# is valgrind's.
here=$(dirname "${BASH_SOURCE[0]}")
valgrind --log-fd=3 "$@" 3> >(python3 -u "$here/memcheck_summary.py" >&2)
status=$?
wait $! 2>/dev/null
exit $status
