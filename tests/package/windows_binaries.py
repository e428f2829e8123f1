#!/usr/bin/python3
"""Checks Windows products as a deployer gets them.

Usage: windows_binaries.py VERSION FILE...

Each FILE must import DLLs of the system alone (no mingw runtime DLL beside
it), and its version resource must name the product brixa-query, the file's
own name, and VERSION both as numbers and as text. Prints one line per
fault and exits 1 when there is any. Reads the files with pefile (Debian's
python3-pefile, hence the system's interpreter).
"""
import os
import sys

import pefile

# DLLs that every Windows installation has in its system folder.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "crypt32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll",
    "ntdll.dll", "odbc32.dll", "ole32.dll", "oleaut32.dll", "secur32.dll", "shell32.dll",
    "user32.dll", "version.dll", "ws2_32.dll",
}


def imported_dlls(pe):
    return [entry.dll.decode("ascii") for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def version_strings(pe):
    strings = {}
    for info in pe.FileInfo[0] if getattr(pe, "FileInfo", None) else []:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def fixed_version(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    return (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16,
            fixed.FileVersionLS & 0xFFFF)


def faults(path, version):
    name = os.path.basename(path)
    pe = pefile.PE(path)
    found = []
    foreign = [dll for dll in imported_dlls(pe) if dll.lower() not in SYSTEM_DLLS]
    if foreign:
        found.append(f"{name} imports DLLs that are not the system's: {', '.join(foreign)}")
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return found + [f"{name} has no version resource"]
    numbers = tuple(int(part) for part in version.split(".")) + (0,)
    if fixed_version(pe) != numbers:
        found.append(f"{name}: file version {fixed_version(pe)}, expected {numbers}")
    expected = {"ProductName": "brixa-query", "FileVersion": version, "ProductVersion": version,
                "OriginalFilename": name}
    strings = version_strings(pe)
    for key, value in expected.items():
        if strings.get(key) != value:
            found.append(f"{name}: {key} is {strings.get(key)!r}, expected {value!r}")
    return found


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    version, paths = argv[1], argv[2:]
    all_faults = [fault for path in paths for fault in faults(path, version)]
    for fault in all_faults:
        print(fault)
    print(f"{len(paths)} files checked, {len(all_faults)} faults")
    return 1 if all_faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
