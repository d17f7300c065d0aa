"""The agent links and runs with GNU ld, gold and lld, and its relative
relocations are packed wherever the linker knows how.

usage: linkers_test.py CXX LINKER_FLAGS AGENT [LINKER AGENT]...

The first AGENT is the one the build made, linked with LINKER_FLAGS (the
tree's CMAKE_EXE_LINKER_FLAGS); each further one was linked again from the
same objects with -fuse-ld=LINKER added.
"""
import re
import shlex
import subprocess
import sys


def run(args):
    return subprocess.run(args, capture_output=True, text=True, check=False)


def packs_relative_relocs(cxx, flags):
    """Whether the linker the compiler runs with `flags` knows
    -z pack-relative-relocs: GNU ld from 2.38, lld from 15, gold never.
    Asked of the linker itself, not of the build's check."""
    said = run([cxx, *flags, "-Wl,--version"])
    text = said.stdout + said.stderr
    gnu_ld = re.search(r"^GNU ld .* (\d+)\.(\d+)", text, re.M)
    if gnu_ld:
        return (int(gnu_ld[1]), int(gnu_ld[2])) >= (2, 38)
    lld = re.search(r"\bLLD (\d+)\.", text)
    if lld:
        return int(lld[1]) >= 15
    if "GNU gold" in text:
        return False
    sys.exit(f"cannot tell which linker {cxx} {shlex.join(flags)} runs:\n{text}")


def main():
    cxx, linker_flags, agent, *variants = sys.argv[1:]
    flags = shlex.split(linker_flags)
    programs = [(agent, flags)] + [(variants[i + 1], flags + ["-fuse-ld=" + variants[i]])
                                   for i in range(0, len(variants), 2)]
    failures = []
    for program, link_flags in programs:
        name = f"{program} (linked with {shlex.join(link_flags) or 'the default linker'})"
        version = run([program, "--version"])
        if version.returncode != 0 or not version.stdout.startswith("ro-zavur-azereza version"):
            failures.append(f"{name}: --version exited {version.returncode}: "
                            f"{version.stdout!r} {version.stderr!r}")
        dynamic = run(["readelf", "-d", program]).stdout
        packed = "(RELR)" in dynamic
        if packed != packs_relative_relocs(cxx, link_flags):
            failures.append(f"{name}: relative relocations {'' if packed else 'not '}packed")
        laid_out = ".text.steady" in run(["readelf", "-SW", program]).stdout
        print(f"{name}: runs; relative relocations {'' if packed else 'not '}packed; "
              f"{'' if laid_out else 'not '}laid out")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
