#!/usr/bin/env python3
"""Links a program with the code that runs while it polls laid out together.

Used as the linker launcher of the agent (rza_steady_layout in
cmake/rza.cmake): it is given the whole link command, reads the objects and
archives the command names, and adds a linker script to it.

What lies together is decided in the code: functions marked RZA_STEADY
(src/core/steady/steady.h) sit in sections named .text.hot.<symbol>. This
adds the code they reach that carries no mark: template and inline functions
(of the libraries above all: containers, formatting, JSON), which the
compiler emits in COMDAT sections, and the file-private helpers of the marked
code, followed through calls, addresses taken and the virtual tables they
use. A project function that is neither stays where it is: mark it if it
keeps running. Nothing is listed in the tree, so a rename, a new compiler or
a new library needs nothing done here.

Only what was reached is laid out. A COMDAT section is named alone, as the
link keeps one copy of it; any other section whose name more than one input
holds (a file-private helper of the same name in two files, the compiler's
clones of a library function) is named with the file it was reached in.

The script is written next to the program (PROGRAM.steady.ld) and handed to
the linker with -Xlinker, so that no character of a path can split it. The
layout saves memory and nothing else depends on it, so it never fails a
build: where the objects cannot be read, where they hold no marked code, or
where they hold link-time optimisation's intermediate code (which only the
linker turns into sections, past the reach of this script), it links the
program without the layout; where the linker fails with the script (it
accepts only GNU ld's syntax), it links again without it. Each of these says
so on standard error, with the reason, once the program is linked. A link
that fails without the script as well fails the build with the linker's own
errors and status, and says that it was no fault of the layout.
"""

import collections
import os
import re
import shlex
import struct
import subprocess
import sys

SEED_PREFIX = ".text.hot."
# Code the compiler itself put aside as cold or as run only once.
AWAY = (".text.unlikely", ".text.startup", ".text.exit")
LTO_PREFIX = ".gnu.lto_"
SHT_SYMTAB, SHT_RELA = 2, 4
SHF_GROUP = 0x200
STB_LOCAL, STT_FUNC, STT_SECTION = 0, 2, 3
SHN_UNDEF, SHN_LORESERVE = 0, 0xFF00
# How many lines of a refused link's errors the warning repeats.
ERROR_LINES = 4


class Object:
    """The sections, symbols and relocations of one ELF64 relocatable object,
    and how a linker script names the file it came from."""

    def __init__(self, data, spec):
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            raise ValueError("not a little-endian ELF64 object")
        self.spec = spec
        (shoff,) = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        heads = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
        names_at = heads[shstrndx][4]
        self.names = [self._text(data, names_at, h[0]) for h in heads]
        self.grouped = [bool(h[2] & SHF_GROUP) for h in heads]
        self.symbols = []  # (name, binding, type, section index)
        self.relocs = {}  # section index -> symbol indices it refers to
        for h in heads:
            if h[1] == SHT_SYMTAB:
                strings_at = heads[h[6]][4]
                for off in range(h[4], h[4] + h[5], 24):
                    name, info, _, shndx, _, _ = struct.unpack_from("<IBBHQQ", data, off)
                    self.symbols.append((self._text(data, strings_at, name), info >> 4, info & 15, shndx))
        # Sections that define a name other files can call.
        self.exported = {shndx for _, binding, _, shndx in self.symbols if binding != STB_LOCAL}
        for h in heads:
            if h[1] == SHT_RELA:
                refs = self.relocs.setdefault(h[7], [])
                for off in range(h[4], h[4] + h[5], 24):
                    (info,) = struct.unpack_from("<Q", data, off + 8)
                    refs.append(info >> 32)

    @staticmethod
    def _text(data, base, off):
        end = data.index(b"\0", base + off)
        return data[base + off:end].decode("utf-8", "replace")

    def intermediate(self):
        """Whether this holds link-time optimisation's intermediate code."""
        return any(n.startswith(LTO_PREFIX) for n in self.names)


def archive_members(data):
    """The members of a System V / GNU archive that are objects."""
    if data[:8] != b"!<arch>\n":
        raise ValueError("not an archive")
    pos, long_names = 8, b""
    while pos + 60 <= len(data):
        name = data[pos:pos + 16].decode().rstrip()
        size = int(data[pos + 48:pos + 58].decode().strip())
        body = data[pos + 60:pos + 60 + size]
        if name == "//":
            long_names = body
        elif name.startswith("/") and name[1:].isdigit():
            start = int(name[1:])
            yield long_names[start:long_names.index(b"/\n", start)].decode(), body
        elif name not in ("/", "/SYM64/"):
            yield name.rstrip("/"), body
        pos += 60 + size + (size & 1)


def arguments(args):
    """The arguments with each response file (@FILE) read in place, as the
    compiler driver reads them."""
    for arg in args:
        if arg.startswith("@") and os.path.isfile(arg[1:]):
            with open(arg[1:], encoding="utf-8") as f:
                yield from arguments(shlex.split(f.read()))
        else:
            yield arg


def file_pattern(name):
    """A linker-script file pattern that matches `name`: every character the
    script's syntax could read otherwise (a blank, a comma, a colon, a
    quote, a wildcard) stands as the one-character wildcard."""
    return re.sub(r"[^A-Za-z0-9_./+-]", "?", name)


def inputs(command):
    """The objects the link command names, archive members included, in
    order; an archive named twice is read once."""
    read = set()
    for arg in arguments(command[1:]):
        if not os.path.isfile(arg) or not arg.endswith((".o", ".a")):
            continue
        if os.path.realpath(arg) in read:
            continue
        read.add(os.path.realpath(arg))
        with open(arg, "rb") as f:
            data = f.read()
        if arg.endswith(".o"):
            yield Object(data, file_pattern(arg))
            continue
        for name, body in archive_members(data):
            if name.endswith(".o"):
                yield Object(body, file_pattern(arg) + ":" + file_pattern(name))


def steady_sections(objects):
    """The sections to lay out, as (object, section index): the marked ones
    first, then the ones they reach, in the order they were reached."""
    definitions = {}  # global symbol -> (object, section index), first one wins
    for obj in objects:
        for name, binding, _, shndx in obj.symbols:
            if binding != STB_LOCAL and SHN_UNDEF < shndx < SHN_LORESERVE:
                definitions.setdefault(name, (obj, shndx))
    todo = collections.deque(
        (obj, i) for obj in objects for i, n in enumerate(obj.names) if n.startswith(SEED_PREFIX))
    seen = {(id(obj), i) for obj, i in todo}
    order = list(todo)
    while todo:
        obj, index = todo.popleft()
        for sym in obj.relocs.get(index, ()):
            name, binding, kind, shndx = obj.symbols[sym]
            if shndx == SHN_UNDEF:
                if name not in definitions:
                    continue  # in a shared library
                target, tindex = definitions[name]
            elif shndx < SHN_LORESERVE:
                target, tindex = obj, shndx
            else:
                continue
            tname = target.names[tindex]
            # A file-private function, named or (as the compiler often
            # writes a call to one) by its section.
            file_private = binding == STB_LOCAL and (
                kind == STT_FUNC or (kind == STT_SECTION and tindex not in target.exported))
            if not (target.grouped[tindex] or file_private):
                continue  # the project's own code, which carries a mark or not
            # A bare .text holds whatever a file did not give a section of
            # its own: never all of it.
            code = tname.startswith(".text.") and not tname.startswith(AWAY)
            # Virtual tables and the like are followed to the code they name.
            if not code and not tname.startswith(".data.rel.ro"):
                continue
            key = (id(target), tindex)
            if key in seen:
                continue
            seen.add(key)
            todo.append((target, tindex))
            if code:
                order.append((target, tindex))
    return order


def linker_script(objects, sections):
    """The script that puts `sections` into .text.steady, each named so that
    it takes that section and no other input's section of the same name."""
    holders = collections.Counter(
        n for obj in objects for i, n in enumerate(obj.names) if not obj.grouped[i])
    lines = ["/* Made by cmake/steady_link.py at link time. */", "SECTIONS", "{",
             "  .text.steady :", "  {"]
    listed = set()
    for obj, index in sections:
        name = obj.names[index]
        alone = obj.grouped[index] or holders[name] <= 1
        line = ("    *(" if alone else "    " + obj.spec + "(") + name + ")"
        if line not in listed:
            listed.add(line)
            lines.append(line)
    lines += ["  }", "}", "INSERT BEFORE .text;", ""]
    return "\n".join(lines)


def output_of(command):
    for i, arg in enumerate(command):
        if arg == "-o" and i + 1 < len(command):
            return command[i + 1]
    return None


def optimised_at_link(command, objects):
    lto = any(a.startswith("-flto") for a in command) and "-fno-lto" not in command
    return lto or any(obj.intermediate() for obj in objects)


def link_without(command, out, why, retry=False):
    """Links the program as the build asked and exits with the linker's
    status; the warning waits for the link, as it tells that the program was
    linked."""
    status = subprocess.call(command)
    if status == 0:
        print(f"steady_link.py: {out} linked without its steady layout: {why}", file=sys.stderr)
    elif retry:
        print(f"steady_link.py: {out} does not link without its steady layout either: the "
              "errors above are the link's own, not the layout's", file=sys.stderr)
    sys.exit(status)


def layout_script(command, out):
    """Writes the script and returns its path, or says why there is none."""
    objects = list(inputs(command))
    if optimised_at_link(command, objects):
        return None, "link-time optimisation makes the code at link time, out of this script's reach"
    sections = steady_sections(objects)
    if not sections:
        return None, "no marked code in its objects (a build not optimised for speed, or not by GCC?)"
    script = out + ".steady.ld"
    with open(script, "w", encoding="utf-8") as f:
        f.write(linker_script(objects, sections))
    return script, None


def main(command):
    out = output_of(command)
    if out is None:
        os.execvp(command[0], command)
    try:
        script, why = layout_script(command, out)
    except Exception as e:  # the layout is an economy: never the reason a build fails
        script, why = None, f"{type(e).__name__}: {e}"
    if script is None:
        link_without(command, out, why)
    laid_out = subprocess.run(command + ["-Xlinker", "-T", "-Xlinker", script],
                              stderr=subprocess.PIPE, text=True, errors="replace", check=False)
    if laid_out.returncode == 0:
        sys.stderr.write(laid_out.stderr)
        sys.exit(0)
    errors = [line for line in laid_out.stderr.splitlines() if line.strip()][:ERROR_LINES]
    link_without(command, out, "the link failed with it, so it was linked again without it; "
                 "the link said:\n  " + "\n  ".join(errors), retry=True)


if __name__ == "__main__":
    main(sys.argv[1:])
