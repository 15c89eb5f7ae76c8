#!/usr/bin/env python3
"""Draws the pictures built into the download window and writes them, as
byte arrays, into widgets/builtin_pictures.cpp.

Only the standard library is needed, except for the logo: it is a JPEG, and
the JPEG bytes are made from the logo PNG with ImageMagick's `convert`. When
`convert` is missing the logo bytes already in builtin_pictures.cpp are kept.

Usage: python3 widgets/art/make_pictures.py [--preview DIR]
  --preview DIR  also writes every picture as a file into DIR for viewing.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "builtin_pictures.cpp")

# Colours of the skin; the window description usually uses the same dark grey.
WINDOW_GREY = (0x25, 0x25, 0x25)
TITLE_GREY = (0x2D, 0x2D, 0x2D)
SEPARATOR = (0x3C, 0x3C, 0x3C)
GLYPH_GREY = (0xBD, 0xBD, 0xBD)
WHITE = (0xFF, 0xFF, 0xFF)
RED = (0xF6, 0x2E, 0x2E)
RED_HOVER = (0xFF, 0x50, 0x50)
RED_PRESSED = (0xC4, 0x1F, 0x1F)
BLUE = (0x2F, 0x6F, 0xD8)
BLUE_HOVER = (0x45, 0x84, 0xEC)
BLUE_PRESSED = (0x24, 0x57, 0xAD)
LEAF = (0x3F, 0x9E, 0x4A)


class Canvas:
    """An RGB picture, rows of (r, g, b) tuples."""

    def __init__(self, width, height, colour):
        self.width = width
        self.height = height
        self.rows = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][x] = colour

    def fill(self, x0, y0, x1, y1, colour):
        """Fills the half-open rectangle [x0, x1) x [y0, y1)."""
        for y in range(max(0, y0), min(self.height, y1)):
            row = self.rows[y]
            for x in range(max(0, x0), min(self.width, x1)):
                row[x] = colour

    def disc(self, cx, cy, radius, colour):
        r2 = radius * radius
        for y in range(int(cy - radius) - 1, int(cy + radius) + 2):
            for x in range(int(cx - radius) - 1, int(cx + radius) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r2:
                    self.put(x, y, colour)


def png_bytes(canvas):
    """An 8-bit RGB PNG, no interlace, filter 0 on every row."""
    raw = bytearray()
    for row in canvas.rows:
        raw.append(0)
        for r, g, b in row:
            raw += bytes((r, g, b))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# --- The pictures -----------------------------------------------------------

def frame_skin():
    c = Canvas(620, 500, WINDOW_GREY)
    c.fill(0, 0, 620, 35, TITLE_GREY)          # title bar behind logo and buttons
    c.fill(20, 465, 600, 466, SEPARATOR)       # separator above the links
    return c


# 5 x 7 letters for the logo's word mark.
LETTERS = {
    "B": ["1111.", "1...1", "1...1", "1111.", "1...1", "1...1", "1111."],
    "R": ["1111.", "1...1", "1...1", "1111.", "1.1..", "1..1.", "1...1"],
    "A": [".111.", "1...1", "1...1", "11111", "1...1", "1...1", "1...1"],
    "M": ["1...1", "11.11", "1.1.1", "1.1.1", "1...1", "1...1", "1...1"],
    "L": ["1....", "1....", "1....", "1....", "1....", "1....", "11111"],
    "E": ["11111", "1....", "1....", "1111.", "1....", "1....", "11111"],
    "T": ["11111", "..1..", "..1..", "..1..", "..1..", "..1..", "..1.."],
    "O": [".111.", "1...1", "1...1", "1...1", "1...1", "1...1", ".111."],
    "N": ["1...1", "11..1", "1.1.1", "1.1.1", "1..11", "1...1", "1...1"],
}


def logo():
    c = Canvas(101, 30, TITLE_GREY)
    # A bramble berry: a cluster of red drupelets under a small leaf.
    for cx, cy in ((9, 14), (15, 14), (21, 14), (12, 19), (18, 19), (15, 24), (12, 9.5), (18, 9.5)):
        c.disc(cx, cy, 3.2, RED)
    c.fill(14, 3, 16, 7, LEAF)
    c.fill(16, 3, 20, 5, LEAF)
    x = 35
    for letter in "BRAMBLETON":
        for dy, line in enumerate(LETTERS[letter]):
            for dx, bit in enumerate(line):
                if bit == "1":
                    c.put(x + dx, 11 + dy, WHITE)
        x += 6
    return c


def title_button(background, glyph_colour, glyph):
    c = Canvas(35, 35, background)
    if glyph == "dash":
        c.fill(12, 17, 23, 19, glyph_colour)
    else:
        for y in range(11, 24):
            for x in range(11, 24):
                if abs(x - y) <= 1 or abs(x + y - 34) <= 1:
                    c.put(x, y, glyph_colour)
    return c


def plain(width, height, colour):
    return Canvas(width, height, colour)


# --- The default icon: a .ico of two 32 x 32 images ------------------------

def icon_pixels():
    """32 x 32 rows of colours, None where transparent."""
    rows = [[None] * 32 for _ in range(32)]
    outline = (0x7A, 0x10, 0x10)
    for y in range(32):
        for x in range(32):
            d2 = (x + 0.5 - 16) ** 2 + (y + 0.5 - 17) ** 2
            if d2 <= 13.5 ** 2:
                rows[y][x] = RED if d2 <= 12 ** 2 else outline
    # Drupelet highlights and the leaf.
    for cx, cy in ((11, 12), (18, 12), (14, 18), (21, 19), (10, 21), (17, 24)):
        for y in range(cy - 1, cy + 1):
            for x in range(cx - 1, cx + 1):
                rows[y][x] = (0xFF, 0x9A, 0x9A)
    for y in range(0, 5):
        for x in range(14, 22):
            if abs((x - 14) - 2 * y) <= 2:
                rows[y][x] = LEAF
    return rows


def ico_bytes():
    pixels = icon_pixels()
    palette = sorted({p for row in pixels for p in row if p is not None})
    palette = [(0, 0, 0)] + palette
    index = {colour: i for i, colour in enumerate(palette)}

    # AND mask: 1 bit per pixel, set where transparent; rows bottom-up, 4 bytes each.
    mask = bytearray()
    for row in reversed(pixels):
        bits = 0
        for p in row:
            bits = (bits << 1) | (1 if p is None else 0)
        mask += struct.pack(">I", bits)

    def info_header(bit_count, image_size):
        return struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, bit_count, 0, image_size, 0, 0,
                           256 if bit_count == 8 else 0, 0)

    xor8 = bytearray()
    for row in reversed(pixels):
        xor8 += bytes(index[p] if p is not None else 0 for p in row)
    table = bytearray()
    for i in range(256):
        r, g, b = palette[i] if i < len(palette) else (0, 0, 0)
        table += bytes((b, g, r, 0))
    image8 = info_header(8, len(xor8) + len(mask)) + table + xor8 + mask

    xor24 = bytearray()
    for row in reversed(pixels):
        for p in row:
            r, g, b = p if p is not None else (0, 0, 0)
            xor24 += bytes((b, g, r))
    image24 = info_header(24, len(xor24) + len(mask)) + xor24 + mask

    offset = 6 + 2 * 16
    out = bytearray(struct.pack("<HHH", 0, 1, 2))
    out += struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 8, len(image8), offset)
    out += struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 24, len(image24), offset + len(image8))
    out += image8 + image24
    assert len(out) == 5494, len(out)
    return bytes(out)


# --- Output -----------------------------------------------------------------

def jpeg_from_png(png, quality=92):
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "logo.png")
        target = os.path.join(folder, "logo.jpg")
        with open(source, "wb") as f:
            f.write(png)
        subprocess.run(["convert", source, "-strip", "-quality", str(quality), target], check=True)
        with open(target, "rb") as f:
            return f.read()


def existing_array(name):
    """Bytes of an array already in the generated file (for the logo without convert)."""
    with open(OUTPUT, encoding="ascii") as f:
        text = f.read()
    match = re.search(r"const unsigned char %s\[\] = \{(.*?)\};" % name, text, re.S)
    if not match:
        sys.exit("convert is missing and %s has no logo bytes to keep" % OUTPUT)
    return bytes(int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]{2}", match.group(1)))


def c_array(name, data):
    lines = ["const unsigned char %s[] = {" % name]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


# (array name, accessor name, picture); accessors return a wxImage.
def pictures():
    items = [("kFrameSkin", "FrameSkin", png_bytes(frame_skin()))]
    logo_png = png_bytes(logo())
    try:
        logo_jpeg = jpeg_from_png(logo_png)
    except (OSError, subprocess.CalledProcessError):
        logo_jpeg = existing_array("kLogo")
    items.append(("kLogo", "Logo", logo_jpeg))
    looks = (("Normal", TITLE_GREY, GLYPH_GREY), ("Hover", RED, WHITE), ("Pressed", RED_PRESSED, WHITE))
    for glyph, stem in (("dash", "Minimize"), ("cross", "Close")):
        for look, background, colour in looks:
            items.append(("k%s%s" % (stem, look), stem + look,
                          png_bytes(title_button(background, colour, glyph))))
    for stem, colours in (("Pause", (BLUE, BLUE_HOVER, BLUE_PRESSED)),
                          ("Action", (RED, RED_HOVER, RED_PRESSED))):
        for look, colour in zip(("Normal", "Hover", "Pressed"), colours):
            items.append(("k%s%s" % (stem, look), stem + look, png_bytes(plain(135, 47, colour))))
    return items


def main():
    preview = None
    if len(sys.argv) == 3 and sys.argv[1] == "--preview":
        preview = sys.argv[2]
        os.makedirs(preview, exist_ok=True)

    items = pictures()
    icon = ico_bytes()

    parts = [
        "// Generated by widgets/art/make_pictures.py; edit the script and run it again.",
        "#include \"widgets/builtin_pictures.h\"",
        "",
        "#include \"widgets/memory_image.h\"",
        "",
        "namespace {",
        "",
    ]
    for name, _, data in items:
        parts += [c_array(name, data), ""]
    parts += [c_array("kDefaultIcon", icon), "", "}  // namespace", ""]
    for name, accessor, _ in items:
        parts.append("wxImage BuiltinPictures::%s() { return LoadImageFromMemory(%s, sizeof %s); }"
                     % (accessor, name, name))
    parts += [
        "",
        "const unsigned char* BuiltinPictures::DefaultIconData() { return kDefaultIcon; }",
        "size_t BuiltinPictures::DefaultIconSize() { return sizeof kDefaultIcon; }",
        "",
    ]
    with open(OUTPUT, "w", encoding="ascii") as f:
        f.write("\n".join(parts))

    if preview:
        for name, accessor, data in items:
            ext = "jpg" if data[:2] == b"\xff\xd8" else "png"
            with open(os.path.join(preview, "%s.%s" % (accessor, ext)), "wb") as f:
                f.write(data)
        with open(os.path.join(preview, "DefaultIcon.ico"), "wb") as f:
            f.write(icon)


if __name__ == "__main__":
    main()
