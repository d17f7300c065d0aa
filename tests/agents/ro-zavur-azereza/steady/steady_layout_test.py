"""Where the steady layout puts code (src/core/steady/steady.h).

usage: steady_layout_test.py FIXTURE AGENT

In FIXTURE, a small program linked as the agent is, the marked function
and the template code, virtual functions and file-private helpers it
reaches lie in .text.steady, and their twins that only unmarked code
reaches lie outside it. In AGENT, the section is there and holds the
polling code: the linker script was applied and found the marks.
"""
import re
import subprocess
import sys

INSIDE = ["SteadyWork(int)", "Box<Hot>::Grow(int)", "StepOf<Hot>::Next(int)",
          "(anonymous namespace)::HotHelper(int)"]
OUTSIDE = ["ColdWork(int)", "Box<Cold>::Grow(int)", "StepOf<Cold>::Next(int)",
           "(anonymous namespace)::ColdHelper(int)", "main"]


def steady_range(binary):
    out = subprocess.run(["readelf", "-SW", binary], check=True, capture_output=True,
                         text=True).stdout
    m = re.search(r"\]\s+\.text\.steady\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", out)
    if not m:
        sys.exit(f"{binary} has no .text.steady section: the layout was not applied")
    start = int(m.group(1), 16)
    return start, start + int(m.group(2), 16)


def functions(binary):
    """Demangled name -> address of every function the binary defines."""
    out = subprocess.run(["nm", "-C", "--defined-only", binary], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        addr, kind, name = line.split(" ", 2)
        if kind in "tTwW":
            found.setdefault(name, int(addr, 16))
    return found


def main():
    fixture, agent = sys.argv[1], sys.argv[2]
    lo, hi = steady_range(fixture)
    where = functions(fixture)
    wrong = []
    for name in INSIDE + OUTSIDE:
        if name not in where:
            sys.exit(f"the fixture defines no function {name}")
        if (lo <= where[name] < hi) != (name in INSIDE):
            wrong.append(("outside" if name in INSIDE else "inside") + " .text.steady: " + name)
    if wrong:
        sys.exit("in the fixture, wrongly laid out:\n  " + "\n  ".join(wrong))

    lo, hi = steady_range(agent)
    inside = sum(1 for a in functions(agent).values() if lo <= a < hi)
    print(f"{inside} of the agent's functions lie in .text.steady ({(hi - lo) // 1024} KiB)")
    if inside < 50:
        sys.exit("the agent's .text.steady holds almost nothing: are the marks lost?")


if __name__ == "__main__":
    main()
