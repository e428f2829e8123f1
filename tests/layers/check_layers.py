#!/usr/bin/env python3
"""Checks that every file of the plug-in includes only its own folder and the
folders below it, so that the layer order the README draws stays true.

usage: check_layers.py SOURCE_FOLDER

Prints one line per include that points up or sideways, and exits 1 when it
found any. Includes of folders that are no layer (the shared brixa/ headers)
are free.
"""
import pathlib
import re
import sys

# Top to bottom; folders on one line form one level and must not use each other.
LAYERS = [["plugin"], ["query"], ["db"], ["datapacket"], ["log"], ["config"], ["util", "platform"]]
LEVEL = {folder: level for level, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def violations(root):
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cc", ".h") or path.parent.name not in LEVEL:
            continue
        own = path.parent.name
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match or match.group(1) not in LEVEL or match.group(1) == own:
                continue
            if LEVEL[match.group(1)] <= LEVEL[own]:
                yield f"{path.relative_to(root)}:{number}: {own}/ includes {match.group(1)}/, which is not below it"


def main():
    root = pathlib.Path(sys.argv[1])
    found = list(violations(root))
    for line in found:
        print(line)
    checked = sum(1 for p in root.rglob("*") if p.suffix in (".cc", ".h") and p.parent.name in LEVEL)
    if checked == 0:
        print(f"no source files of any layer under {root}")
        return 1
    print(f"{checked} files checked, {len(found)} includes out of order")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
