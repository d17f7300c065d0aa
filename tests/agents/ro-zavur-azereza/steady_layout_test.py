"""The functions the agent runs while it polls lie together at the start of
its code, as the link script lists them; a list gone stale (functions
renamed or added since it was made) fails here rather than quietly
spreading the polling code over the whole program again.

usage: steady_layout_test.py AGENT_BINARY LINK_SCRIPT
"""
import re
import subprocess
import sys

# Sanitizer builds inline less and make fewer specialised copies, so a few
# listed names never exist there.
MIN_SHARE = 0.8


def steady_range(binary):
    out = subprocess.run(["readelf", "-SW", binary], check=True, capture_output=True,
                         text=True).stdout
    m = re.search(r"\]\s+\.text\.steady\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", out)
    if not m:
        return None
    start = int(m.group(1), 16)
    return start, start + int(m.group(2), 16)


def functions_within(binary, lo, hi):
    out = subprocess.run(["nm", "--defined-only", binary], check=True, capture_output=True,
                         text=True).stdout
    inside = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "tTwW" and lo <= int(parts[0], 16) < hi:
            inside.add(parts[2])
    return inside


def main():
    binary, script = sys.argv[1], sys.argv[2]
    with open(script) as f:
        listed = re.findall(r"^\s+\*\(\.text\.(\S+) ", f.read(), re.M)
    if len(listed) < 50:
        sys.exit(f"{script} lists {len(listed)} functions; run scripts/steady-functions.sh")
    where = steady_range(binary)
    if where is None:
        sys.exit(f"{binary} has no .text.steady section: the link script was not applied")
    inside = functions_within(binary, *where)
    found = sum(1 for name in listed if name in inside)
    print(f"{found} of {len(listed)} listed functions lie in .text.steady")
    if found < MIN_SHARE * len(listed):
        missing = [name for name in listed if name not in inside][:10]
        sys.exit("the list is stale: run scripts/steady-functions.sh; not found, for example:\n  " +
                 "\n  ".join(missing))


if __name__ == "__main__":
    main()
