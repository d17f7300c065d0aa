#!/usr/bin/env bash
# Remakes the CQL fixtures:
#
#   frames.jsonl     make_frames.py: a session of requests encoded by the Python
#                    driver (python3-cassandra) and responses built with its
#                    primitives and read back by its decoder, with the driver's facts
#   session.pcap     tcpdump -i lo while replay.py sends those frames over loopback TCP
#   tshark.expected  tshark.sh: what tshark's CQL dissector reads in session.pcap
#
# Needs root (for tcpdump), tcpdump, tshark and python3-cassandra; run from anywhere.
set -euo pipefail
cd "$(dirname "$0")"
py=/usr/bin/python3  # Debian's python, which sees python3-cassandra
port=${PORT:-47342}

"$py" make_frames.py >frames.jsonl

rm -f session.pcap
tcpdump --immediate-mode -U -B 8192 -Z root -i lo -w session.pcap "tcp port $port" 2>session.log &
pid=$!
trap 'kill -INT $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -f session.log' EXIT
for _ in $(seq 50); do grep -q "listening on" session.log && break; sleep 0.1; done
"$py" replay.py frames.jsonl "$port"
sleep 1
kill -INT $pid
wait $pid || true
trap - EXIT
rm -f session.log

PORT=$port ./tshark.sh session.pcap >tshark.expected
echo "fixtures remade: $(wc -l <frames.jsonl) frames, $(wc -l <tshark.expected) CQL packets"
