#!/usr/bin/env bash
# Writes testdata/command.resp, the raw answer (RESP2) of a real redis-server
# to COMMAND, and testdata/command.version, the server's version line. The
# comparison test reads the snapshot, so that it runs where no redis-server is
# installed. Needs redis-server (Debian package redis-server) on PATH; the
# server runs on a free port of 127.0.0.1 without persistence and is stopped
# afterwards.
set -euo pipefail
out=$(cd "$(dirname "$0")/../testdata" && pwd)
dir=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# Tries random ports until one server stays up and accepts a connection.
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  redis-server --bind 127.0.0.1 --port "$port" --save '' --appendonly no --dir "$dir" \
    --logfile "$dir/redis.log" --daemonize no &
  pid=$!
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break 2; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
done
[[ -n $pid ]] || { echo "redis-server did not start" >&2; exit 1; }

exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '*1\r\n$7\r\nCOMMAND\r\n*1\r\n$4\r\nQUIT\r\n' >&3
cat <&3 >"$dir/answer"
exec 3<&-
# The answer to QUIT closes the stream; what stands before it is COMMAND's.
size=$(stat -c %s "$dir/answer")
[[ $(tail -c 5 "$dir/answer") == $'+OK\r' ]] || { echo "no answer to QUIT" >&2; exit 1; }
head -c $((size - 5)) "$dir/answer" >"$out/command.resp"
redis-server --version >"$out/command.version"
echo "wrote $out/command.resp ($((size - 5)) bytes) from $(cat "$out/command.version")"
