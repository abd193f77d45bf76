#!/bin/sh
# http_probe as a user runs it: the parser on raw bytes, and a ranged fetch from httpstub whose
# record shows the request.
set -eu
probe=$1; stub=$2; python=$3
dir=$(mktemp -d)
trap 'kill "$stub_pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$(printf '\026\003\001' | "$probe" --parse)
echo "$out" | grep -qx 'method PUT' || fail "raw input: $out"
echo "$out" | grep -qx 'uri /qo_homekit' || fail "raw input: $out"
echo "$out" | grep -qx 'content length 3' || fail "raw input: $out"
echo "$out" | grep -qx 'request length 49' || fail "raw input: $out"

out=$(printf 'EVENT/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok' | "$probe" --parse)
echo "$out" | grep -qx 'status 200' || fail "EVENT reply: $out"
echo "$out" | grep -qx 'content ok' || fail "EVENT reply: $out"

echo '{"path": "/fw.bin", "body_size": 30000, "ranges": true}' > "$dir/script"
"$python" "$stub" --script "$dir/script" --record "$dir/record" --port-file "$dir/port" >/dev/null 2>&1 &
stub_pid=$!
i=0
while [ ! -f "$dir/port" ]; do
  i=$((i + 1)); [ $i -lt 200 ] || fail "httpstub did not start"; sleep 0.1
done
port=$(cat "$dir/port")
out=$("$probe" --range 20480-29999 "http://127.0.0.1:$port/fw.bin")
echo "$out" | grep -qx 'status 206' || fail "ranged fetch: $out"
echo "$out" | grep -qx 'header Content-Range: bytes 20480-29999/30000' || fail "ranged fetch: $out"
echo "$out" | grep -qx 'body length 9520' || fail "ranged fetch: $out"
grep -q '"raw": "GET /fw.bin HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: close\\r\\nRange: bytes=20480-29999\\r\\n\\r\\n"' "$dir/record" \
  || fail "record: $(cat "$dir/record")"

out=$("$probe" "http://127.0.0.1:$port/missing") || true
echo "$out" | grep -qx 'status 404' || fail "404: $out"
echo "ok"
