#!/usr/bin/env python3
# tools/gen_start_order.py: writes boot/start_order.txt, the functions that start-up runs (in
# the order it first runs them) and the data it touches, and boot/start_layout.ld, the linker
# script that places their switch tables and the C run-time's start pieces beside them.
#
# The linker lays these functions out first and back to back (CMakeLists.txt), so that an
# empty script faults in a few hundred kilobytes of code instead of a 64 KB window around each
# of a thousand functions spread over four megabytes. Run by hand after changes that move
# start-up's code; its output is checked in and the build never runs it. A name that no
# longer exists is skipped by the linker, and a new function that start-up runs merely lands
# in its ordinary place, so a stale list costs memory, never correctness:
#
#   python3 tools/gen_start_order.py build/release/zyl [--out boot]
#
# The functions are those whose instructions callgrind (valgrind) saw run, named by nm: first
# those of an empty script, then those that the console adds when it starts with standard
# input at its end.
import argparse
import bisect
import os
import re
import subprocess
import sys
import tempfile


def code_symbols(zyl):
    """[zyl]'s code symbols: their sorted addresses and their names."""
    listing = subprocess.run(["nm", "--defined-only", "-n", zyl], capture_output=True, text=True, check=True)
    addresses, names = [], []
    for line in listing.stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwW":
            addresses.append(int(fields[0], 16))
            names.append(fields[2])
    return addresses, names


def data_symbols(zyl):
    """[zyl]'s data symbols with a size: sorted (address, size, name)."""
    listing = subprocess.run(["nm", "--defined-only", "-n", "-S", zyl], capture_output=True, text=True, check=True)
    found = []
    for line in listing.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "rRdDbBvV":
            found.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    return sorted(found)


def functions_run(zyl, symbols, args, stdin_text):
    """The names of [zyl]'s own code symbols that one run executes an instruction of, in the
    order callgrind lists them. Cold parts that run (the .cold pieces) are found this way too."""
    addresses, names = symbols
    binary = os.path.realpath(zyl)
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes", "--compress-pos=no",
                        "--compress-strings=no", "--callgrind-out-file=" + out, binary] + args,
                       input=stdin_text.encode(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, cwd=tmp)
        run, obj = [], None
        with open(out) as f:
            for line in f:
                if line.startswith("ob="):
                    obj = os.path.realpath(line[3:].strip())
                elif obj == binary and line.startswith("0x"):
                    i = bisect.bisect_right(addresses, int(line.split()[0], 16)) - 1
                    if i >= 0:
                        run.append(names[i])
        return run


def data_run(zyl, symbols, args):
    """The names of [zyl]'s data symbols that one run reads or writes, in first-use order
    (valgrind's lackey traces every access), but for those of which it touched less than half
    of the pages, such as a big table of which start-up reads the Latin-1 entries: their
    untouched rest would part the others from the string literals, which the linker puts
    right after the ordered data."""
    starts = [s[0] for s in symbols]
    binary = os.path.realpath(zyl)
    run, seen, pages = [], set(), {}
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        subprocess.run(["valgrind", "--tool=lackey", "--trace-mem=yes", "--log-file=" + trace, binary] + args,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=True, cwd=tmp)
        with open(trace) as f:
            for line in f:
                if line[:2] not in (" L", " S", " M"):
                    continue
                address = int(line[3:].split(",")[0], 16)
                i = bisect.bisect_right(starts, address) - 1
                if i < 0:
                    continue
                start, size, name = symbols[i]
                if address < start + size:
                    pages.setdefault(name, set()).add(address >> 12)
                    if name not in seen:
                        seen.add(name)
                        run.append(name)
    size_of = {name: size for _, size, name in symbols}
    sparse = [name for name in run if len(pages[name]) * 2 * 4096 < size_of[name]]
    return [name for name in run if name not in sparse]


# The linker script's fixed part: what every start runs, that no symbol names. The C run-time's
# .init, .fini and the PLT go before .text, beside start-up's functions rather than 4 MB away,
# and the dynamic section and GOT before the tables of .data.rel.ro, beside the ordered ones;
# libgcc's CPU probe (run before main) keeps its switch tables in its object's plain .rodata.
LAYOUT_HEAD = """/* Generated by tools/gen_start_order.py: do not edit. Added to the default layout (INSERT):
   the switch tables of start-up's functions go before the rest of the read-only data, the C
   run-time's entry pieces and the PLT before .text, and the dynamic section and the GOT before
   .data.rel.ro, so that they share start-up's pages. */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .plt : { *(.plt) }
} INSERT BEFORE .text;
SECTIONS {
  .dynamic : { *(.dynamic) }
  .got : { *(.got) }
} INSERT BEFORE .data.rel.ro;
SECTIONS {
  .rodata.start : {
    *libgcc.a:cpuinfo.o(.rodata)
"""
LAYOUT_TAIL = """  }
} INSERT BEFORE .rodata;
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zyl")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "boot"))
    options = parser.parse_args()
    with tempfile.NamedTemporaryFile("w", suffix=".zyl", delete=False) as script:
        script.write("Zyl []\n")
    try:
        symbols = code_symbols(options.zyl)
        code = functions_run(options.zyl, symbols, [script.name], "") + functions_run(options.zyl, symbols, [], "")
        data = data_run(options.zyl, data_symbols(options.zyl), [script.name])
    finally:
        os.unlink(script.name)
    functions = list(dict.fromkeys(code)) # first occurrences, in order
    order = list(dict.fromkeys(functions + data))
    if len(functions) < 100:
        sys.exit("too few functions: is %s built with symbols?" % options.zyl)
    with open(os.path.join(options.out, "start_order.txt"), "w") as f:
        f.write("\n".join(order) + "\n")
    with open(os.path.join(options.out, "start_layout.ld"), "w") as f:
        # A function's switch tables are in .rodata.<its name> (-ffunction-sections), with no symbol.
        f.write(LAYOUT_HEAD + "".join("    *(.rodata.%s)\n" % name for name in functions) + LAYOUT_TAIL)
    print("%d functions and %d data written to %s" % (len(functions), len(order) - len(functions), options.out))


if __name__ == "__main__":
    main()
