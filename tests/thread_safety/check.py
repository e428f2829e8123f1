#!/usr/bin/env python3
"""Clang's thread-safety analysis over every unit whose locking is annotated.

The units are those of the products (src/, querylib/, host/, process/,
tools/; not the tests) that include brixa/thread_annotations.h, directly or
through another header, as the last build in each BUILD found them (ninja's
record of each object's headers; run it after building the presets). Each is
compiled syntax only by clang++ under -Wthread-safety -Werror, with its own
include paths and definitions from BUILD/compile_commands.json. A build by
a mingw-w64 cross compiler (the win32 preset) is analysed for its target,
over that compiler's C++ library, so the Windows-only units are checked too.

Then the fixture beside this script, compiled with the flags of each
build's first unit, must be refused with exactly the errors its
"// refused: TEXT" comments name, each on its own line: so the flags the
units get are shown to turn the analysis on, and each kind of fault to be
caught.

Usage: check.py SOURCE BUILD...; each unit and each fixture run count as a
case; the errors of a unit that fails, a line per fixture run and per
build, then "N passed, N failed, N skipped"; exits 1 when anything failed.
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
CROSS_COMPILER = re.compile(r"(.+-mingw32)-g\+\+")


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


def target_flags(compiler):
    """For a cross compiler: clang's target and that compiler's C++ library."""
    match = CROSS_COMPILER.match(Path(compiler).name)
    if not match:
        return []
    search = subprocess.run([compiler, "-xc++", "-E", "-v", "-"], input="", capture_output=True, text=True).stderr
    listed = search.split("#include <...> search starts here:", 1)[-1].split("End of search list.", 1)[0]
    library = [folder for folder in listed.split() if "/c++" in folder]
    return [f"--target={match.group(1)}", "-nostdinc++"] + [flag for folder in library for flag in ("-isystem", folder)]


def annotated_units(source, build):
    objects = annotated_objects(build)
    entries = json.loads((build / "compile_commands.json").read_text())
    target = target_flags(shlex.split(entries[0]["command"])[0]) if entries else []
    units = []
    for entry in entries:
        path = Path(entry["file"])
        try:
            relative = path.relative_to(source)
        except ValueError:
            continue
        if relative.parts[0] not in PRODUCT_FOLDERS or "tests" in relative.parts:
            continue
        if object_of(entry["command"]) in objects:
            units.append((relative, tuple(target + source_flags(entry["command"]))))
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


def check_build(source, build):
    """Analyses one build's units and the fixture; (passed, failed)."""
    units = annotated_units(source, build)
    if not units:
        print(f"{build.name}: no unit includes {HEADER}: build it first")
        return 0, 1
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        results = list(pool.map(lambda unit: analyse(source / unit[0], unit[1]), units))
    passed = failed = 0
    for (relative, _), result in zip(units, results):
        if result.returncode == 0:
            passed += 1
        else:
            print(f"{build.name}: {relative}: thread-safety errors\n{result.stderr}")
            failed += 1
    print(f"{build.name}: {passed} of {len(units)} units that include {HEADER} analysed clean")
    faults = fixture_faults(units[0][1])
    if faults:
        print(f"{build.name}: {FIXTURE.name} not refused as marked: " + "; ".join(faults))
        return passed, failed + 1
    print(f"{build.name}: {FIXTURE.name} refused as marked")
    return passed + 1, failed


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source = Path(sys.argv[1]).resolve()
    passed = failed = 0
    for build in sys.argv[2:]:
        build_passed, build_failed = check_build(source, Path(build).resolve())
        passed, failed = passed + build_passed, failed + build_failed
    print(f"{passed} passed, {failed} failed, 0 skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
