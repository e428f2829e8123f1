#!/usr/bin/env python3
"""Checks that every file of a layered tree includes only its own folder and
the folders below it, so that the layer order the README draws stays true.

usage: check_layers.py {plugin|host} FOLDER
       check_layers.py contract SRC FOLDER... --allow HEADER...

The plug-in (src/) and brixa-host (host/) each have their own order. Prints
one line per include that points up or sideways, or into a folder the tree
never uses, and exits 1 when it found any. Includes of other folders (the
shared brixa/ headers, process/ from host/) and files outside the layers
(host/main.cc, which stands above them all) are free.

With "contract", the programs beside the plug-in (host/, tools/) may include
of the plug-in's sources (SRC) only the headers of its contract library,
which CMake declares as the HEADERS of brixa_contract: every other include
of a folder of SRC is printed, from every file of the FOLDERs.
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


QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def outside_contract(roots, src, allowed):
    folders = {path.name for path in src.iterdir() if path.is_dir()}
    for root in roots:
        for path in sorted(root.rglob("*")):
            if path.suffix not in (".cc", ".h"):
                continue
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = QUOTED.match(line)
                if match and match.group(1).split("/")[0] in folders and match.group(1) not in allowed:
                    yield (f"{path.relative_to(root.parent)}:{number}: includes {match.group(1)}, "
                           "which is not a header of the contract library")


def check_contract(args):
    if "--allow" not in args:
        print("usage: check_layers.py contract SRC FOLDER... --allow HEADER...")
        return 2
    split = args.index("--allow")
    src = pathlib.Path(args[0]).resolve()
    roots = [pathlib.Path(folder).resolve() for folder in args[1:split]]
    allowed = {(src / header).resolve().relative_to(src).as_posix() for header in args[split + 1:]}
    found = list(outside_contract(roots, src, allowed))
    for line in found:
        print(line)
    checked = sum(1 for root in roots for p in root.rglob("*") if p.suffix in (".cc", ".h"))
    if checked == 0 or not allowed:
        print("no source files, or no header of the contract library")
        return 1
    print(f"{checked} files checked, {len(found)} includes outside the contract library")
    return 1 if found else 0


def main():
    if sys.argv[1] == "contract":
        return check_contract(sys.argv[2:])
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
