#!/usr/bin/env python3
"""Clang's thread-safety analysis over every unit whose locking is annotated.

The units are those of the products (src/, querylib/, host/, process/,
tools/; not the tests) that include brixa/thread_annotations.h, directly or
through another header, as the last build in BUILD found them (ninja's record
of each object's headers; run it after a build of the linux preset). Each is
compiled syntax only by clang++ under -Wthread-safety -Werror, with its own
include paths and definitions from BUILD/compile_commands.json.

Then the fixture beside this script, compiled with the flags of the first
unit, must be refused with exactly the errors its "// refused: TEXT"
comments name, each on its own line: so the flags the units get are shown
to turn the analysis on, and each kind of fault to be caught.

Usage: check.py SOURCE BUILD. Each unit and the fixture count as a case; the
errors of a unit that fails, a line for the fixture, then "N passed, N
failed, N skipped"; exits 1 when anything failed.
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
from pathlib import Path

HEADER = "include/brixa/thread_annotations.h"
PRODUCT_FOLDERS = {"src", "querylib", "host", "process", "tools"}
CHECK_FLAGS = ["-fsyntax-only", "-Wthread-safety", "-Werror"]
# The options of a build's command that say what the source means; the rest
# (code generation, GCC's warnings, sanitizers) is left to the build.
KEPT_WITH_VALUE = {"-I", "-isystem", "-iquote", "-D", "-U", "-include"}
KEPT_PREFIXES = ("-I", "-D", "-U", "-std=")
FIXTURE = Path(__file__).resolve().with_name("unguarded_fixture.cc")
REFUSED = re.compile(r"// refused: (.+)$")


def source_flags(command):
    """The include paths, definitions and language standard of a command."""
    args = shlex.split(command)[1:]
    kept = []
    i = 0
    while i < len(args):
        if args[i] in KEPT_WITH_VALUE and i + 1 < len(args):
            kept += args[i:i + 2]
            i += 2
            continue
        if args[i].startswith(KEPT_PREFIXES):
            kept.append(args[i])
        i += 1
    return kept


def object_of(command):
    args = shlex.split(command)
    return args[args.index("-o") + 1] if "-o" in args else None


def annotated_objects(build):
    """The objects whose recorded headers include the annotations' header."""
    deps = subprocess.run(["ninja", "-C", str(build), "-t", "deps"], capture_output=True, text=True, check=True)
    found, current = set(), None
    for line in deps.stdout.splitlines():
        if line and not line[0].isspace():
            current = line.split(":", 1)[0]
        elif line.strip().endswith(HEADER):
            found.add(current)
    return found


def annotated_units(source, build):
    objects = annotated_objects(build)
    units = []
    for entry in json.loads((build / "compile_commands.json").read_text()):
        path = Path(entry["file"])
        try:
            relative = path.relative_to(source)
        except ValueError:
            continue
        if relative.parts[0] not in PRODUCT_FOLDERS or "tests" in relative.parts:
            continue
        if object_of(entry["command"]) in objects:
            units.append((relative, tuple(source_flags(entry["command"]))))
    # A source built into two targets with the same flags is analysed once.
    return sorted(set(units))


def analyse(path, flags):
    return subprocess.run(["clang++", *CHECK_FLAGS, *flags, str(path)], capture_output=True, text=True)


def fixture_faults(flags):
    """What is wrong with the fixture's refusal; empty when it is as marked."""
    expected = {}
    for number, line in enumerate(FIXTURE.read_text().splitlines(), 1):
        match = REFUSED.search(line)
        if match:
            expected[number] = match.group(1)
    result = analyse(FIXTURE, flags)
    errors = {}
    for match in re.finditer(re.escape(FIXTURE.name) + r":(\d+):\d+: error: (.*)", result.stderr):
        errors.setdefault(int(match.group(1)), []).append(match.group(2))
    faults = []
    if result.returncode == 0:
        faults.append("compiled clean: the analysis is off")
    for number, text in sorted(expected.items()):
        if not any(text in error for error in errors.get(number, [])):
            faults.append(f"line {number}: no error '{text}'")
    for number in sorted(set(errors) - set(expected)):
        faults.append(f"line {number}: unexpected error: {errors[number][0]}")
    return faults


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    units = annotated_units(source, build)
    passed = failed = 0
    if not units:
        print(f"no unit of {build} includes {HEADER}: build the linux preset first")
        failed += 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        results = list(pool.map(lambda unit: analyse(source / unit[0], unit[1]), units))
    for (relative, _), result in zip(units, results):
        if result.returncode == 0:
            passed += 1
        else:
            print(f"{relative}: thread-safety errors\n{result.stderr}")
            failed += 1
    print(f"{passed} of {len(units)} units that include {HEADER} analysed clean")
    if units:
        faults = fixture_faults(units[0][1])
        if faults:
            print(f"{FIXTURE.name}: not refused as marked: " + "; ".join(faults))
            failed += 1
        else:
            print(f"{FIXTURE.name}: refused as marked")
            passed += 1
    print(f"{passed} passed, {failed} failed, 0 skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
