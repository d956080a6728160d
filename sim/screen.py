"""What the simulated box's TV shows, as a PNG: the framebuffer (box/fb.raw)
through its colour map (box/fb.cmap), over the video picture where the map
makes a colour transparent. Usage: screen.py BOXDIR OUT.png"""
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 720, 576
# No decoder is simulated: the picture behind the menu is a plain dark one.
VIDEO = (16, 16, 32)


def line_length(box):
    length = WIDTH
    try:
        with open(os.path.join(box, "shim.conf")) as f:
            for line in f:
                words = line.split()
                if len(words) >= 2 and words[0] == "fb_line_length" and words[1].isdigit():
                    length = int(words[1])
    except FileNotFoundError:
        pass
    return length


def colour_map(box):
    try:
        with open(os.path.join(box, "fb.cmap"), "rb") as f:
            data = f.read(2048)
    except FileNotFoundError:
        return [bytes(VIDEO)] * 256  # nothing has set the map: the framebuffer is not shown
    data = data.ljust(2048, b"\0")
    values = struct.unpack("<1024H", data)
    table = []
    for i in range(256):
        r, g, b, t = (values[k * 256 + i] for k in range(4))
        see = t / 65535  # how much of the video shows through
        table.append(bytes(round((c >> 8) * (1 - see) + v * see) for c, v in zip((r, g, b), VIDEO)))
    return table


def render(box):
    stride = line_length(box)
    try:
        with open(os.path.join(box, "fb.raw"), "rb") as f:
            memory = f.read(stride * HEIGHT)
    except FileNotFoundError:
        memory = b""
    memory = memory.ljust(stride * HEIGHT, b"\0")
    table = colour_map(box)
    rows = []
    for y in range(HEIGHT):
        line = memory[y * stride:y * stride + WIDTH]
        rows.append(b"\0" + b"".join(table[p] for p in line))
    return b"".join(rows)


def png(pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels)) + chunk(b"IEND", b"")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: screen.py BOXDIR OUT.png")
    data = png(render(sys.argv[1]))
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
