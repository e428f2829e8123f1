#!/usr/bin/env python3
"""Checks that every file of a layered tree includes only its own folder and
the folders below it, so that the layer order the README draws stays true.

usage: check_layers.py {plugin|host} FOLDER

The plug-in (src/) and brixa-host (host/) each have their own order. Prints
one line per include that points up or sideways, or into a folder the tree
never uses, and exits 1 when it found any. Includes of other folders (the
shared brixa/ headers, platform/ and process/ from host/) and files outside
the layers (host/main.cc, which stands above them all) are free.
"""
import pathlib
import re
import sys

# Top to bottom; folders on one line form one level and must not use each
# other. The include's prefix names a layer's folder as the sources write it.
# Last, the folders of the tree that no layer may include: the plug-in never
# uses the programs' side (process/, host/).
TREES = {
    "plugin": ("", [["plugin"], ["query"], ["db"], ["datapacket"], ["log"], ["config"], ["util", "platform"]],
               ["process", "host"]),
    "host": ("host/", [["serve"], ["commands"], ["cli"], ["harness"]], []),
}
FOREIGN = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def violations(root, prefix, level, forbidden):
    include = re.compile(r'^\s*#\s*include\s+"' + re.escape(prefix) + r'([^"/]+)/')
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cc", ".h") or path.parent.name not in level:
            continue
        own = path.parent.name
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            foreign = FOREIGN.match(line)
            if foreign and foreign.group(1) in forbidden:
                yield f"{path.relative_to(root)}:{number}: {own}/ includes {foreign.group(1)}/, which it never uses"
                continue
            match = include.match(line)
            if not match or match.group(1) not in level or match.group(1) == own:
                continue
            if level[match.group(1)] <= level[own]:
                yield f"{path.relative_to(root)}:{number}: {own}/ includes {match.group(1)}/, which is not below it"


def main():
    prefix, layers, forbidden = TREES[sys.argv[1]]
    level = {folder: rank for rank, folders in enumerate(layers) for folder in folders}
    root = pathlib.Path(sys.argv[2])
    found = list(violations(root, prefix, level, forbidden))
    for line in found:
        print(line)
    checked = sum(1 for p in root.rglob("*") if p.suffix in (".cc", ".h") and p.parent.name in level)
    if checked == 0:
        print(f"no source files of any layer under {root}")
        return 1
    print(f"{checked} files checked, {len(found)} includes out of order")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
