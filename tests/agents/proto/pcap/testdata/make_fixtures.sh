#!/usr/bin/env bash
# Remakes the capture fixtures and their expected decoder output.
#
#   lo.pcap        tcpdump -i lo: real TCP over 127.0.0.1 and ::1 (Ethernet, link type 1)
#   any_sll.pcap   tcpdump -i any -y LINUX_SLL: the same traffic (Linux cooked, 113)
#   lo_s60.pcap    tcpdump -i lo -s 60: the same traffic cut at 60 bytes
#   crafted_*.pcap craft_frames.py (scapy), with the status of each frame in .intent
#   *.expected     oracle.py: tshark's fields for every frame
#
# Needs root (for tcpdump), tcpdump, tshark and python3-scapy; run from anywhere.
set -euo pipefail
cd "$(dirname "$0")"
py=/usr/bin/python3  # Debian's python, which sees python3-scapy
port=${PORT:-47311}
filter="tcp port $port or tcp port $((port + 1))"

pids=()
stop_captures() {
  for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_captures EXIT

capture() {  # capture <file> <tcpdump options...>
  local out=$1
  shift
  rm -f "$out"
  tcpdump --immediate-mode -U -Z root "$@" -w "$out" "$filter" 2>"$out.log" &
  pids+=($!)
}
capture lo.pcap -i lo
capture any_sll.pcap -i any -y LINUX_SLL
capture lo_s60.pcap -i lo -s 60
for log in lo.pcap.log any_sll.pcap.log lo_s60.pcap.log; do
  for _ in $(seq 50); do grep -q "listening on" "$log" && break; sleep 0.1; done
done
"$py" traffic.py "$port"
sleep 0.5
stop_captures
trap - EXIT
rm -f ./*.pcap.log

"$py" craft_frames.py 2>/dev/null

for cap in *.pcap; do
  "$py" oracle.py "$cap" >"${cap%.pcap}.expected"
done
echo "fixtures remade: $(ls ./*.pcap | wc -l) captures"
