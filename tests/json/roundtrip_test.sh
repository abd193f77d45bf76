#!/bin/sh
# The roundtrip tool as a user meets it: repeated names kept in order, and 200000 opening
# brackets refused as invalid without a crash.
set -u
tool=$1
fail=0

out=$(printf '{"b":1,"a":[1,2],"b":"x"}' | "$tool")
[ "$out" = '{"b":1,"a":[1,2],"b":"x"}' ] || { echo "repeated names: got '$out'"; fail=1; }

err=$(head -c 200000 /dev/zero | tr '\0' '[' | "$tool" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] || { echo "deep nesting: exit status $status, want 1"; fail=1; }
[ "$err" = "invalid" ] || { echo "deep nesting: said '$err'"; fail=1; }
exit $fail
