#!/usr/bin/env bash
# What tshark's CQL dissector reads in a capture: one line per packet with a
# CQL frame, tab-separated: opcode, stream, consistency, strings (joined by
# "|"), result kind, row count, global keyspace, error code, query id.
#
#   PORT=47342 tshark.sh session.pcap
set -euo pipefail
port=${PORT:-47342}
tshark -n -r "$1" -d "tcp.port==$port,cql" -Y cql -T fields -E separator=/t -E aggregator='|' \
  -e cql.opcode -e cql.stream -e cql.consistency -e cql.string -e cql.result.kind \
  -e cql.result.rows.row_count -e cql.result.rows.keyspace_name -e cql.error_code -e cql.query_id \
  2>/dev/null
