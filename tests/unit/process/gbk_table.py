#!/usr/bin/env python3
"""Writes the table of every GBK code point as the C library's iconv
converts it, for the converter tests of both builds: one line per candidate
(the single byte 0x80, and each lead byte 0x81-0xFE with each trail byte
0x40-0xFE but 0x7F): its GBK bytes, their UTF-8 and that UTF-8 converted
back to GBK, in hexadecimal, or "-" where iconv refuses.

usage: gbk_table.py OUTPUT
"""
import ctypes
import sys

libc = ctypes.CDLL(None, use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]


def converter(to, source):
    handle = libc.iconv_open(to, source)

    def convert(data):
        # A fresh state for each text: reset, convert, then flush.
        libc.iconv(handle, None, None, None, None)
        out = ctypes.create_string_buffer(16)
        source_pointer = ctypes.c_char_p(data)
        source_left = ctypes.c_size_t(len(data))
        target_pointer = ctypes.cast(out, ctypes.c_char_p)
        target_left = ctypes.c_size_t(len(out))
        done = libc.iconv(handle, ctypes.byref(source_pointer), ctypes.byref(source_left),
                          ctypes.byref(target_pointer), ctypes.byref(target_left))
        if done == ctypes.c_size_t(-1).value or source_left.value != 0:
            return None
        return out.raw[:len(out) - target_left.value]

    return convert


def candidates():
    yield bytes([0x80])
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            if trail != 0x7F:
                yield bytes([lead, trail])


def main():
    to_utf8 = converter(b"UTF-8", b"GBK")
    to_gbk = converter(b"GBK", b"UTF-8")
    lines = []
    for gbk in candidates():
        utf8 = to_utf8(gbk)
        back = to_gbk(utf8) if utf8 is not None else None
        lines.append(f"{gbk.hex().upper()} {utf8.hex().upper() if utf8 else '-'} {back.hex().upper() if back else '-'}\n")
    with open(sys.argv[1], "w", encoding="ascii") as table:
        table.writelines(lines)


if __name__ == "__main__":
    main()
