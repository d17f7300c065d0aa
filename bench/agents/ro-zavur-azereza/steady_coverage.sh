#!/usr/bin/env bash
# Which of the agent's own functions run while it polls, and whether each
# lies in .text.steady, the part of its code laid out for that
# (src/core/steady/steady.h): every function that runs in a window of 1 Hz
# polling against the project's peers, after start-up, is counted inside or
# outside, and those outside are listed, busiest first. It also prints the
# instructions run in the window, by the whole process and by the agent's
# own functions: far steadier from run to run than CPU time.
#
#   bench/agents/ro-zavur-azereza/steady_coverage.sh [seconds]   (default 30)
#
# The agent runs under callgrind; its counts are zeroed once it has run for
# RZA_BENCH_SETTLE seconds (default 15: start-up, the first Jolokia
# connection and the start-up trim are over) and dumped at the end of the
# window. Callgrind counts every call, so a function that ran
# once in the window is seen. It runs the agent many times slower, which
# changes how often each task runs but not which code the polling runs.
# RZA_AGENT_BIN measures another build of the agent (an earlier commit's).
set -euo pipefail
cd "$(dirname "$0")/../../.."
duration=${1:-30}
settle=${RZA_BENCH_SETTLE:-15}

source scripts/lib/release-build.sh
build_agent_and_peers
work=$(mktemp -d /tmp/rza-bench-XXXXXX)
mkdir -p "$work"/log "$work"/lock "$work"/run
source scripts/lib/peers.sh
agent_bin=${RZA_AGENT_BIN:-$b/src/agents/ro-zavur-azereza/ro-zavur-azereza}
start_bench_peers

agent_wrapper=(valgrind --tool=callgrind --dump-instr=no
  --callgrind-out-file="$work/callgrind.out" --log-file="$work/valgrind.log")
start_agent
sleep "$settle"
callgrind_control -z "$agent_pid" >/dev/null
sleep "$duration"
callgrind_control -d "$agent_pid" >/dev/null
sleep 1

python3 - "$agent_bin" "$work" <<'EOF'
import glob
import os
import re
import subprocess
import sys

agent, work = sys.argv[1], sys.argv[2]
sections = subprocess.run(["readelf", "-SW", agent], check=True, capture_output=True,
                          text=True).stdout
m = re.search(r"\]\s+\.text\.steady\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", sections)
lo, hi = (int(m.group(1), 16), int(m.group(1), 16) + int(m.group(2), 16)) if m else (0, 0)
# Function name (demangled, clone suffixes kept) -> its addresses.
where = {}
for line in subprocess.run(["nm", "-C", "--defined-only", agent], check=True,
                           capture_output=True, text=True).stdout.splitlines():
    addr, kind, name = line.split(" ", 2)
    if kind in "tTwW":
        where.setdefault(name, []).append(int(addr, 16))

# The window's dump is the one the dump command wrote (the other is the
# empty one of the program's end). Callgrind names each object and function
# once as "ob=(id) name" / "fn=(id) name" and later as "ob=(id)" alone; a
# cost line after "calls=" is the cost of that call, not of the function.
dump = None
for path in glob.glob(os.path.join(work, "callgrind.out*")):
    with open(path, encoding="utf-8", errors="replace") as f:
        if "Trigger: dump" in f.read(4096):
            dump = path
if dump is None:
    sys.exit("callgrind wrote no dump of the window")
ran, names, objs = {}, {}, {}
obj = fn = None
call_cost = False


def named(table, line):
    key, _, name = line.strip().split("=", 1)[1].partition(" ")
    if name:
        table[key] = name.strip()
    return table.get(key)


with open(dump, encoding="utf-8", errors="replace") as f:
    for line in f:
        if line.startswith("ob="):
            obj = named(objs, line)
        elif line.startswith("cob="):
            named(objs, line)
        elif line.startswith("fn="):
            fn = (obj, named(names, line))
        elif line.startswith("cfn="):
            named(names, line)
        elif line.startswith("calls="):
            call_cost = True
        elif fn and line[:1] in "0123456789+-*":
            if call_cost:
                call_cost = False
                continue
            parts = line.split()
            if len(parts) >= 2:
                ran[fn] = ran.get(fn, 0) + int(parts[1])

inside, outside = [], []
for (o, name), cost in ran.items():
    # Valgrind places only the functions of .text in their object: it shows
    # those of .text.steady under "???", by name all the same.
    if o != "???" and (not o or os.path.realpath(o) != os.path.realpath(agent)):
        continue
    addrs = where.get(name)
    if not addrs:
        continue
    (inside if any(lo <= a < hi for a in addrs) else outside).append((cost, name))
own = sum(cost for (o, name), cost in ran.items() if name in where and
          (o == "???" or (o and os.path.realpath(o) == os.path.realpath(agent))))
print(f".text.steady: {(hi - lo) // 1024} KiB")
print(f"instructions in the window: {sum(ran.values())}, of them in the agent's own "
      f"functions: {own}")
print(f"the agent's own functions that ran in the window: {len(inside) + len(outside)}, "
      f"{len(inside)} in .text.steady, {len(outside)} outside")
for cost, name in sorted(outside, reverse=True):
    print(f"  outside: {cost:>10} instructions  {name[:160]}")
EOF
