#!/usr/bin/env python3
"""Checks the includes under src/ against the package layering and the
libraries' declared DEPS.

  scripts/check-includes.py          report every finding, exit 1 if any

A package is a directory below src/; its library is rza_<path with _>. A file
may include its own library's headers and those of the libraries its
library names in DEPS (or in target_link_libraries). The top-level
packages are layered in this order, and a package includes only its own
layer and earlier ones:

  core -> ewma -> log -> config -> robustly -> api-client -> agents

A package may also build parts (rza_library_part): libraries below its own
that hold some of its sources; a file belongs to the part that lists it.
Inside agents/, the leaf libraries listed in LEAVES must not reach the
libraries listed beside them through their DEPS, directly or transitively.
"""

import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SRC = os.path.join(ROOT, "src")

LAYERS = ["core", "ewma", "log", "config", "robustly", "api-client", "agents"]

# Leaf libraries and what they must not pull in: the bindings and /proc
# readers stay free of the API client, the check-in table, libcurl and the
# embedded CA roots (which come with the agents/common library).
LEAVES = {
    "rza_agents_sys_ps_proc": [
        "rza_api_client", "rza_agents_checkin", "rza_agents_common", "CURL::libcurl",
    ],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
CALL = re.compile(
    r"\b(rza_library_part|rza_library|rza_executable|add_library|target_link_libraries)\s*\(([^)]*)\)",
    re.S)
KEYWORDS = {"SOURCES", "DEPS", "NAME", "PART", "PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "OBJECT"}


def target_of(pkg):
    return "rza_" + pkg.replace("/", "_").replace("-", "_")


def layer_of(pkg):
    top = pkg.split("/", 1)[0]
    return LAYERS.index(top) if top in LAYERS else None


def stem(name):
    return os.path.splitext(os.path.basename(name))[0]


def read_package(pkg):
    """The targets of a package directory: {target: (source stems, deps)}; None without a CMakeLists.txt."""
    path = os.path.join(SRC, pkg, "CMakeLists.txt")
    if not os.path.exists(path):
        return None
    text = re.sub(r"#[^\n]*", "", open(path, encoding="utf-8").read())
    own = target_of(pkg)
    targets = {own: (set(), set())}
    for fn, args in CALL.findall(text):
        words = args.split()
        if fn == "target_link_libraries":
            targets.setdefault(words[0], (set(), set()))[1].update(
                w for w in words[1:] if w not in KEYWORDS)
            continue
        if fn == "add_library":
            t = targets.setdefault(words[0], (set(), set()))
            t[0].update(stem(w) for w in words[1:] if w not in KEYWORDS)
            continue
        name, section, sources, deps = own, None, set(), set()
        for i, w in enumerate(words):
            if w in KEYWORDS:
                section = w
            elif section == "PART" and fn == "rza_library_part":
                name = f"{own}_{w}"
            elif section == "SOURCES":
                sources.add(stem(w))
            elif section == "DEPS":
                deps.add(w)
        t = targets.setdefault(name, (set(), set()))
        t[0].update(sources)
        t[1].update(deps)
    return targets


def packages():
    """Every package directory below src/ that has source files, with its files."""
    out = {}
    for dirpath, _, files in os.walk(SRC):
        srcs = [f for f in files if f.endswith((".h", ".cc"))]
        if srcs:
            out[os.path.relpath(dirpath, SRC)] = sorted(srcs)
    return out


def owner(pkg, layout):
    """The package whose CMakeLists.txt builds `pkg`'s files (itself or the nearest parent)."""
    p = pkg
    while p and p != ".":
        if layout.get(p) is not None:
            return p
        p = os.path.dirname(p)
    return None


def target_of_file(pkg, name, layout):
    """The library a file of `pkg` belongs to: the part that lists its source, else the package's."""
    own = owner(pkg, layout)
    if own is None:
        return target_of(pkg)
    for t, (sources, _) in layout[own].items():
        if t != target_of(own) and stem(name) in sources:
            return t
    return target_of(own)


def closure(target, deps_by_target):
    seen, todo = set(), [target]
    while todo:
        t = todo.pop()
        for d in deps_by_target.get(t, ()):
            if d not in seen:
                seen.add(d)
                todo.append(d)
    return seen


def main():
    pkgs = packages()
    layout = {}
    for d, _, files in os.walk(SRC):
        if "CMakeLists.txt" in files:
            rel = os.path.relpath(d, SRC)
            layout[rel] = read_package(rel)
    deps_by_target = {}
    for targets in layout.values():
        for t, (_, deps) in (targets or {}).items():
            deps_by_target.setdefault(t, set()).update(deps)
    findings = []

    for pkg, files in sorted(pkgs.items()):
        my_layer = layer_of(pkg)
        for f in files:
            rel = os.path.join("src", pkg, f)
            mine = target_of_file(pkg, f, layout)
            declared = deps_by_target.get(mine, set())
            text = open(os.path.join(SRC, pkg, f), encoding="utf-8").read()
            for inc in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(SRC, inc)):
                    continue  # a generated or local file, not a package header
                dep = os.path.dirname(inc)
                dep_layer = layer_of(dep)
                if my_layer is not None and dep_layer is not None and dep_layer > my_layer:
                    findings.append(f"{rel}: upward include of {inc} "
                                    f"({pkg.split('/')[0]} may not include {dep.split('/')[0]})")
                theirs = target_of_file(dep, os.path.basename(inc), layout)
                if theirs == mine or theirs in declared:
                    continue
                if dep == pkg:
                    # A part sits below its package's library: it may use the package's
                    # header-only helpers, not headers of the sources built above it.
                    own = owner(pkg, layout)
                    if own and stem(inc) in layout[own][target_of(own)][0]:
                        findings.append(f"{rel}: the part {mine} includes {inc} of the library above it")
                    continue
                findings.append(f"{rel}: includes {inc} but {theirs} is not in the DEPS of {mine}")

    for leaf, banned in LEAVES.items():
        reach = closure(leaf, deps_by_target)
        for b in banned:
            if b in reach:
                findings.append(f"{leaf} pulls in {b}")

    for line in findings:
        print(line)
    if findings:
        print(f"{len(findings)} include finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
