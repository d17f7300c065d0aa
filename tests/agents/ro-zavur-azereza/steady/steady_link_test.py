"""The steady layout's link (cmake/steady_link.py) never fails a build and
never loses the layout without saying so.

usage: steady_link_test.py LAUNCHER CXX SOURCE_DIR

Each case compiles a small program with marked code in a fresh directory
and links it through the launcher, as the build does.
"""
import os
import subprocess
import sys
import tempfile

PROGRAM = r"""
#include <cstdio>
#include "core/steady/steady.h"
namespace { [[gnu::noinline]] int Helper(int x) { return x ^ 0x5a; } }
RZA_STEADY int Work(int x) { return Helper(x) + 1; }
int main(int argc, char**) { std::printf("%d\n", Work(argc)); return 0; }
"""


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, check=False)


def laid_out(binary):
    sections = run(["readelf", "-SW", binary], ".").stdout
    return ".text.steady" in sections


class Case:
    def __init__(self, launcher, cxx, source_dir):
        self.launcher, self.cxx, self.source_dir = launcher, cxx, source_dir
        self.failures = []

    def link(self, directory, compile_flags, link_flags, extra_source=None):
        """Compiles and links in `directory`; returns the launcher's result."""
        src = os.path.join(directory, "prog.cc")
        with open(src, "w", encoding="utf-8") as f:
            f.write(PROGRAM + (extra_source or ""))
        obj = os.path.join(directory, "prog.o")
        built = run([self.cxx, "-ffunction-sections", "-I", self.source_dir + "/src", *compile_flags,
                     "-c", src, "-o", obj], directory)
        if built.returncode != 0:
            sys.exit(f"the case's program does not compile: {built.stderr}")
        return run([sys.executable, self.launcher, *self.link_command(directory, link_flags)],
                   directory)

    def link_command(self, directory, link_flags):
        """The command the build would hand the launcher."""
        return [self.cxx, *link_flags, os.path.join(directory, "prog.o"), "-o",
                os.path.join(directory, "prog")]

    def expect(self, name, ok, detail=""):
        if not ok:
            self.failures.append(f"{name}: {detail}")

    def check(self, name, directory, compile_flags, link_flags, laid, warning):
        got = self.link(directory, compile_flags, link_flags)
        prog = os.path.join(directory, "prog")
        self.expect(name, got.returncode == 0, f"the link failed:\n{got.stderr}")
        if got.returncode != 0:
            return
        self.expect(name, run([prog], directory).returncode == 0, "the program does not run")
        self.expect(name, laid_out(prog) == laid,
                    "laid out" if not laid else "not laid out: " + got.stderr)
        said = "linked without its steady layout" in got.stderr
        self.expect(name, said == bool(warning), f"warning: {got.stderr!r}")
        if warning:
            self.expect(name, warning in got.stderr, f"the warning does not say {warning!r}: "
                        f"{got.stderr!r}")

    def check_fails(self, name, directory, link_flags, extra_source, error):
        got = self.link(directory, ["-O2"], link_flags, extra_source)
        alone = run(self.link_command(directory, link_flags), directory)
        self.expect(name, alone.returncode != 0, "the case links without the launcher")
        self.expect(name, got.returncode == alone.returncode,
                    f"status {got.returncode}, the linker's {alone.returncode}")
        self.expect(name, error in got.stderr,
                    f"the linker's own error is not shown: {got.stderr!r}")
        for claim in ("linked without its steady layout", "linked again"):
            self.expect(name, claim not in got.stderr,
                        f"the launcher says {claim!r}: {got.stderr!r}")


def main():
    case = Case(*sys.argv[1:4])
    with tempfile.TemporaryDirectory() as top:
        def fresh(name):
            d = os.path.join(top, name)
            os.mkdir(d)
            return d

        # A path the linker's command line or script syntax could split.
        case.check("a build path with a comma, a blank and a colon",
                   fresh("build, the:second"), ["-O2"], [], True, None)
        # gold cannot parse the script: the link is made again without it.
        case.check("a linker that refuses the script", fresh("gold"), ["-O2"],
                   ["-fuse-ld=gold"], False, "the link failed with it")
        case.check("link-time optimisation", fresh("lto"), ["-O2", "-flto"], ["-O2", "-flto"],
                   False, "link-time optimisation")
        case.check("no marked code", fresh("O0"), ["-O0"], [], False, "no marked code")

        # A link that fails for its own reasons still fails after the retry
        # without the script, with the linker's own errors and status, and
        # nothing claims the program was linked.
        undefined = "int Missing(); int Use() { return Missing(); }"
        for name, link_flags, extra_source, error in [
            ("an undefined symbol", [], undefined, "Missing"),
            # gold refuses the option with the script and without it.
            ("an option the linker refuses", ["-fuse-ld=gold", "-Wl,-z,pack-relative-relocs"],
             None, "pack-relative-relocs"),
            ("an undefined symbol and a linker that refuses the script", ["-fuse-ld=gold"],
             undefined, "Missing"),
        ]:
            case.check_fails(name, fresh(name), link_flags, extra_source, error)
    if case.failures:
        sys.exit("\n".join(case.failures))
    print("every case links as expected")


if __name__ == "__main__":
    main()
