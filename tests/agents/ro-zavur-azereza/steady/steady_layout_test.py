"""Where the steady layout puts code (src/core/steady/steady.h).

usage: steady_layout_test.py FIXTURE AGENT

In FIXTURE, a small program linked as the agent is, the marked functions
and the template code, virtual functions and file-private helpers they
reach lie in .text.steady, and their twins that only unmarked code reaches
lie outside it. In AGENT, the functions that run every second while it
polls lie in .text.steady.

Functions are named as the demangler writes them, without the compiler's
clone suffixes; a name without a parameter list stands for every function
of that name. The cold parts the compiler splits off a function (its
".cold" clone: error paths, throws) are left out on purpose and not
counted.
"""
import re
import subprocess
import sys

INSIDE = ["SteadyWork(int, Port&)", "Box<Hot>::Grow(int)", "StepOf<Hot>::Next(int)",
          "PortOf<Hot>::Drain(int)", "Loop::Turn(int)", "LibWork(int)"]
OUTSIDE = ["ColdWork(int)", "Box<Cold>::Grow(int)", "StepOf<Cold>::Next(int)",
           "(anonymous namespace)::ColdHelper(int)", "TwinWork(int)", "main"]
# File-private helpers of the same name in the fixture's two files: marked
# code reaches one of each pair.
ONE_OF_TWO = ["(anonymous namespace)::HotHelper(int)", "(anonymous namespace)::LibHelper(int)"]

WALL_TIME = ("std::chrono::time_point<std::chrono::_V2::system_clock, "
             "std::chrono::duration<long, std::ratio<1l, 1000000000l> > >")
SAMPLES = "rza::core::chan::Chan<rza::core::telemetry::Sample>"
AGENT_STEADY = [
    # The poll and the poller's task.
    "rza::agents::metricagent::Poller::Poll",
    "rza::agents::metricagent::GetStatus",
    # The sample queue, written by the poller and the reporters, read by the sender.
    SAMPLES + "::Put(rza::core::telemetry::Sample)",
    SAMPLES + "::Take()",
    # The shared ticker's loop, which runs from a std::function.
    "rza::agents::common::polytick::(anonymous namespace)::TickerImpl::TickLoop",
    # A tick queue leaving a select, through a virtual call.
    f"rza::core::chan::Chan<{WALL_TIME} >::Detach",
    # Both reporters.
    "rza::agents::sys::GetApiTraffic",
    "rza::agents::sys::GetMissedMultiticks",
    # The sender loop of the aggregator's Unix socket, the agent's default.
    "rza::core::aggregator::SendGobsStreamLoop",
    # Unmarked code of the poll that only the link's following places: the
    # answer's numbers and the points they become.
    "rza::agents::metricagent::(anonymous namespace)::Scanner::NumberToken",
    "rza::agents::metricagent::(anonymous namespace)::AddPoint",
]

CLONE = re.compile(r" \[clone [^\]]*\]")
COLD = re.compile(r" \[clone \.cold(\.\d+)?\]")


def steady_range(binary):
    out = subprocess.run(["readelf", "-SW", binary], check=True, capture_output=True,
                         text=True).stdout
    m = re.search(r"\]\s+\.text\.steady\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", out)
    if not m:
        sys.exit(f"{binary} has no .text.steady section: the layout was not applied")
    start = int(m.group(1), 16)
    return start, start + int(m.group(2), 16)


def without_params(name):
    """The name up to its parameter list: the last parenthesis group that
    closes the name, not one inside it such as "(anonymous namespace)"."""
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        if name[i] == ")":
            depth += 1
        elif name[i] == "(":
            depth -= 1
            if depth == 0:
                return name[:i]
    return name


def functions(binary):
    """Demangled name without clone suffixes -> addresses of every function
    the binary defines by that name."""
    out = subprocess.run(["nm", "-C", "--defined-only", binary], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        addr, kind, name = line.split(" ", 2)
        if kind in "tTwW" and not COLD.search(name):
            found.setdefault(CLONE.sub("", name), set()).add(int(addr, 16))
    return found


def addresses(where, wanted):
    """The addresses of the functions `wanted` names: by whole signature,
    or, without a parameter list, every function of that name."""
    if wanted in where:
        return where[wanted]
    out = set()
    for name, addrs in where.items():
        if without_params(name) == wanted and name != wanted:
            out |= addrs
    return out


def check_fixture(fixture):
    lo, hi = steady_range(fixture)
    where = functions(fixture)
    wrong = []
    for name in INSIDE + OUTSIDE + ONE_OF_TWO:
        if not where.get(name):
            sys.exit(f"the fixture defines no function {name}")
    for name in INSIDE:
        if not all(lo <= a < hi for a in where[name]):
            wrong.append("outside .text.steady: " + name)
    for name in OUTSIDE:
        if any(lo <= a < hi for a in where[name]):
            wrong.append("inside .text.steady: " + name)
    for name in ONE_OF_TWO:
        inside = sum(1 for a in where[name] if lo <= a < hi)
        if len(where[name]) != 2 or inside != 1:
            wrong.append(f"{inside} of {len(where[name])} in .text.steady, not 1 of 2: {name}")
    if wrong:
        sys.exit("in the fixture, wrongly laid out:\n  " + "\n  ".join(wrong))


def check_agent(agent):
    lo, hi = steady_range(agent)
    where = functions(agent)
    wrong = []
    for name in AGENT_STEADY:
        addrs = addresses(where, name)
        if not addrs:
            wrong.append("no such function (inlined into its callers?): " + name)
        elif not all(lo <= a < hi for a in addrs):
            wrong.append("outside .text.steady: " + name)
    inside = sum(1 for addrs in where.values() for a in addrs if lo <= a < hi)
    print(f"{inside} of the agent's functions lie in .text.steady ({(hi - lo) // 1024} KiB)")
    if wrong:
        sys.exit("in the agent, code that runs every second is not laid out:\n  " +
                 "\n  ".join(wrong))


def main():
    check_fixture(sys.argv[1])
    check_agent(sys.argv[2])


if __name__ == "__main__":
    main()
