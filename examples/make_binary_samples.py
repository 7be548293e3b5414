#!/usr/bin/env python3
"""Writes the two binary samples, dos_eps.eps and prefix128.eps."""
import struct

DOS_EPS_TEXT = b"""%!PS-Adobe-3.0 EPSF-3.0
%%Creator: Adobe Illustrator(TM) 7.0
%%Title: (star.eps)
%%CreationDate: (05/05/1997) (5:05 PM)
%%BoundingBox: 0 0 100 100
%%Pages: 1
%%EndComments
newpath 50 100 moveto 20 0 lineto 100 60 lineto 0 60 lineto 80 0 lineto closepath stroke
showpage
%%EOF
"""

PREFIX_TEXT = b"""%!PS-Adobe-2.0 EPSF-2.0
%%Creator: (a drawing program with a file header)
%%Title: (plain128.eps)
%%CreationDate: (11/11/1991) (11:11 AM)
%%BoundingBox: 0 0 50 50
%%Pages: 1
%%EndComments
%%BeginSetup
%%EndSetup
0 0 50 50 rectfill
showpage
%%EOF
"""


def dos_eps():
    # Header: magic, PostScript offset and length, metafile offset and
    # length (none), TIFF offset and length, checksum (0xFFFF: none).
    preview = b"II*\x00" + bytes(range(16)) * 2  # a stand-in TIFF preview
    ps_offset = 30
    tiff_offset = ps_offset + len(DOS_EPS_TEXT)
    header = struct.pack("<IIIIIIIH", 0xC6D3D0C5, ps_offset, len(DOS_EPS_TEXT), 0, 0,
                         tiff_offset, len(preview), 0xFFFF)
    return header + DOS_EPS_TEXT + preview


def prefix128():
    # A 128-byte file header that starts with a zero byte, as some
    # drawing programs write in front of their PostScript.
    name = b"plain128.eps"
    prefix = b"\x00" + bytes([len(name)]) + name
    return prefix + b"\x00" * (128 - len(prefix)) + PREFIX_TEXT


if __name__ == "__main__":
    with open("dos_eps.eps", "wb") as f:
        f.write(dos_eps())
    with open("prefix128.eps", "wb") as f:
        f.write(prefix128())
