"""Reading icons back: the _NET_WM_ICON property of an X window (through xprop) and PNG files
(standard library only: zlib and the five PNG filters)."""
import re
import struct
import zlib


def net_wm_icons(desktop, wid):
    """{size: [(r, g, b, a), ...]} of the window's _NET_WM_ICON, or {} when it has none."""
    out = desktop.x("xprop", "-id", wid, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
    if "not found" in out or "=" not in out:
        return {}
    values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])]
    icons, i = {}, 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        data = values[i + 2:i + 2 + w * h]
        if w != h or len(data) != w * h:
            raise ValueError("a malformed _NET_WM_ICON entry of %d x %d" % (w, h))
        icons[w] = [((v >> 16) & 255, (v >> 8) & 255, v & 255, (v >> 24) & 255) for v in data]
        i += 2 + w * h
    return icons


def read_png(path):
    """(width, height, [(r, g, b, a), ...]) of an 8-bit RGBA or RGB PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is no PNG file" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("%s: only 8-bit, non-interlaced RGB(A) is read here" % path)
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 255
            elif kind != 0:
                raise ValueError("unknown PNG filter %d" % kind)
        rows.append(line)
        prev = line
    pixels = []
    for line in rows:
        for x in range(0, stride, bpp):
            pixels.append(tuple(line[x:x + 3]) + ((line[x + 3],) if bpp == 4 else (255,)))
    return width, height, pixels
