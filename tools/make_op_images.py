#!/usr/bin/env python3
"""Draws the images the effect operators load, into an output folder laid out like the assets.

    make_op_images.py OUTPUT_DIR

writes OUTPUT_DIR/assets/ops/op_intro/intro_single.png (the intro's logo),
OUTPUT_DIR/assets/ops/op_greets/greets_page_big.png (the greetings page: sixteen rows, one per
box of the greetings scene), OUTPUT_DIR/assets/images/backgrounds/ferrule_vol_bg.jpg (the
volumetric operator's default background), OUTPUT_DIR/assets/ops/op_credits/credits_1.png to
credits_3.png (the three credit lines the credits' particles gather into: lit text on black),
OUTPUT_DIR/assets/images/backgrounds/qor.27a_final.jpg (the particle mesh's default background)
and OUTPUT_DIR/assets/ops/op_color_grade/grade.png (the colour grade's lookup image) and
OUTPUT_DIR/assets/images/environments/dusk.hdr (an equirectangular high-dynamic-range sky that
lights the particle collision's surfaces). Everything is drawn here from a small bitmap font,
gradients and a fixed pseudo-random sequence, so every build makes the same bytes.
"""

import math
import os
import struct
import sys
import zlib

# ---- a 5 x 7 bitmap font ----------------------------------------------------------------------

GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    " ": ["00000"] * 7,
}

# Sixteen made-up crews, one per box of the greetings scene, nearest row first on the page.
GREETINGS = [
    "TEAPOT CREW", "QUARTZ HOUSE", "BLUE KETTLE", "LOOSE PIXELS",
    "SLOW CLOCKS", "PAPER MOONS", "FLAT SHADERS", "SOFT VOXELS",
    "TINY LOOPS", "OLD RASTERS", "WARM NOISE", "DEEP BUFFERS",
    "HALF FLOATS", "LATE FRAMES", "EMPTY SLOTS", "QUIET FANS",
]


def text_mask(text, scale):
    """Coverage (0 or 1) of the text drawn at `scale` pixels per font cell, one space between
    letters: (width, height, rows of floats)."""
    columns = len(text) * 6 - 1
    width, height = columns * scale, 7 * scale
    rows = [[0.0] * width for _ in range(height)]
    for index, letter in enumerate(text):
        glyph = GLYPHS[letter]
        for gy in range(7):
            for gx in range(5):
                if glyph[gy][gx] != "1":
                    continue
                for y in range(gy * scale, (gy + 1) * scale):
                    row = rows[y]
                    x0 = (index * 6 + gx) * scale
                    for x in range(x0, x0 + scale):
                        row[x] = 1.0
    return width, height, rows


# ---- images as rows of (r, g, b, a) floats in 0..1 ----------------------------------------------

class image_t:
    def __init__(self, width, height, fill=(0.0, 0.0, 0.0, 1.0)):
        self.width, self.height = width, height
        self.rows = [[list(fill) for _ in range(width)] for _ in range(height)]

    def blend(self, x, y, colour, amount):
        if 0 <= x < self.width and 0 <= y < self.height and amount > 0.0:
            pixel = self.rows[y][x]
            for c in range(4):
                pixel[c] = pixel[c] + (colour[c] - pixel[c]) * min(amount, 1.0)

    def draw_text(self, text, left, top, scale, colour, glow=0):
        width, height, mask = text_mask(text, scale)
        if glow:
            halo = (colour[0], colour[1], colour[2], colour[3] * 0.9)
            blurred = box_blur(mask, width, height, glow)
            for y, row in enumerate(blurred):
                for x, amount in enumerate(row):
                    self.blend(left + x - glow, top + y - glow, halo, amount * 1.6)
        for y in range(height):
            for x in range(width):
                self.blend(left + x, top + y, colour, mask[y][x])

    def bytes_rgba(self):
        out = bytearray()
        for row in self.rows:
            for pixel in row:
                out.extend(to_byte(c) for c in pixel)
        return bytes(out)


def to_byte(value):
    return max(0, min(255, int(round(value * 255.0))))


def box_blur(rows, width, height, radius):
    """The coverage averaged over (2 radius + 1)^2 cells, on a canvas grown by the radius on
    every side."""
    def at(x, y):
        return rows[y][x] if 0 <= x < width and 0 <= y < height else 0.0

    size = (2 * radius + 1) ** 2
    span = range(-radius, radius + 1)
    return [[sum(at(x + dx, y + dy) for dy in span for dx in span) / size
             for x in range(-radius, width + radius)] for y in range(-radius, height + radius)]


class pcg32_t:
    """A small fixed-seed generator: the same images on every build."""

    def __init__(self, seed=0x853C49E6748FEA9B, increment=0xDA3E39CB94B95BDB):
        self.state, self.increment = seed, increment | 1

    def next(self):
        old = self.state
        self.state = (old * 6364136223846793005 + self.increment) & 0xFFFFFFFFFFFFFFFF
        shifted = (((old >> 18) ^ old) >> 27) & 0xFFFFFFFF
        rotation = old >> 59
        return ((shifted >> rotation) | (shifted << ((-rotation) & 31))) & 0xFFFFFFFF

    def uniform(self):
        return self.next() / 4294967296.0


# ---- the three images -------------------------------------------------------------------------

def draw_logo():
    """The production's name in white with a soft cyan glow on a transparent ground."""
    logo = image_t(512, 128, (0.0, 0.0, 0.0, 0.0))
    text = "GLIMMER"
    scale = 10
    width = (len(text) * 6 - 1) * scale
    logo.draw_text(text, (logo.width - width) // 2, (logo.height - 7 * scale) // 2, scale,
                   (0.55, 0.9, 1.0, 1.0), glow=4)
    logo.draw_text(text, (logo.width - width) // 2, (logo.height - 7 * scale) // 2, scale, (1.0, 1.0, 1.0, 1.0))
    return logo


def draw_greets_page():
    """Sixteen rows of 64 pixels, each a crew's name on a band of its own hue."""
    page = image_t(512, 1024)
    for index, name in enumerate(GREETINGS):
        hue = index / len(GREETINGS)
        band = (0.25 + 0.2 * math.cos(6.2831853 * hue), 0.25 + 0.2 * math.cos(6.2831853 * (hue - 0.33)),
                0.3 + 0.2 * math.cos(6.2831853 * (hue - 0.67)), 1.0)
        top = index * 64
        for y in range(top, top + 64):
            shade = 0.75 + 0.25 * math.sin((y - top) / 63.0 * 3.1415926)
            for x in range(page.width):
                page.rows[y][x] = [band[0] * shade, band[1] * shade, band[2] * shade, 1.0]
        for x in range(page.width):
            page.rows[top][x] = [0.05, 0.05, 0.05, 1.0]
        scale = 5 if len(name) * 30 < page.width - 32 else 4
        width = (len(name) * 6 - 1) * scale
        page.draw_text(name, (page.width - width) // 2, top + (64 - 7 * scale) // 2, scale, (1.0, 0.97, 0.85, 1.0))
    return page


def draw_volume_background():
    """A dusky sky: a vertical gradient, a low warm glow and faint stars."""
    sky = image_t(512, 288)
    for y in range(sky.height):
        t = y / (sky.height - 1)
        for x in range(sky.width):
            glow = math.exp(-(((x - 340) / 160.0) ** 2 + ((y - 230) / 70.0) ** 2))
            sky.rows[y][x] = [0.04 + 0.10 * t + 0.55 * glow, 0.05 + 0.08 * t + 0.30 * glow,
                              0.12 + 0.10 * (1.0 - t) + 0.12 * glow, 1.0]
    random = pcg32_t()
    for _ in range(220):
        x, y = int(random.uniform() * sky.width), int(random.uniform() * sky.height * 0.7)
        brightness = 0.4 + 0.6 * random.uniform()
        sky.blend(x, y, (1.0, 1.0, 0.95, 1.0), brightness)
    return sky


# Three credit lines: who made what, each drawn in lit pixels on black (the credits operator turns
# every lit pixel into a place for its particles).
CREDITS = ["CODE  LUMEN", "MUSIC  ORBIT", "GRAPHICS  VESPER"]


def draw_credit(text):
    """The text at three pixels a font cell on black, brighter to the right."""
    scale, margin = 3, 4
    width, height, mask = text_mask(text, scale)
    credit = image_t(width + 2 * margin, height + 2 * margin)
    for y in range(height):
        for x in range(width):
            if mask[y][x]:
                level = 0.6 + 0.4 * x / max(width - 1, 1)
                credit.rows[margin + y][margin + x] = [level, level, level, 1.0]
    return credit


def draw_mesh_background():
    """Deep blue night fading to violet at the bottom, with a soft pale haze in the middle."""
    sky = image_t(512, 288)
    for y in range(sky.height):
        t = y / (sky.height - 1)
        for x in range(sky.width):
            haze = math.exp(-(((x - 256) / 190.0) ** 2 + ((y - 150) / 90.0) ** 2))
            sky.rows[y][x] = [0.03 + 0.10 * t + 0.10 * haze, 0.03 + 0.03 * t + 0.10 * haze,
                              0.10 + 0.12 * t + 0.14 * haze, 1.0]
    return sky


def grade(r, g, b):
    """The production's look: cool shadows, warm highlights, a little more contrast and colour."""
    luma = 0.2126 * r + 0.7152 * g + 0.0722 * b
    # A gentle S-curve on every channel.
    curve = [c + 0.35 * c * (1.0 - c) * (2.0 * c - 1.0) for c in (r, g, b)]
    # Colour pushed away from grey by a fifth.
    curve = [luma + (c - luma) * 1.2 for c in curve]
    shadow, light = (1.0 - luma) ** 2, luma ** 2
    tint = (-0.04 * shadow + 0.06 * light, 0.01 * shadow + 0.02 * light, 0.06 * shadow - 0.05 * light)
    return tuple(min(1.0, max(0.0, c + t)) for c, t in zip(curve, tint))


def draw_grade_lut(size=32):
    """The colour grade's lookup image: `size` slices of size x size texels stacked from the top,
    red along a row, green down a slice, blue from slice to slice."""
    lut = image_t(size, size * size)
    step = 1.0 / (size - 1)
    for z in range(size):
        for y in range(size):
            row = lut.rows[z * size + y]
            for x in range(size):
                row[x] = list(grade(x * step, y * step, z * step)) + [1.0]
    return lut


def draw_environment(width=512, height=256):
    """A dusk sky around the viewer as rows of linear (r, g, b) radiance: a deep blue zenith
    fading to a warm horizon, a low sun far brighter than white with a halo, three soft-box
    panels to catch highlights, and dark ground below the horizon. u turns round the y axis
    (u 0.5 looks along +x), v runs from the zenith to the nadir."""
    sun = direction_of(math.radians(40.0), math.radians(12.0))
    panels = [(math.radians(-80.0), math.radians(25.0), (6.0, 6.2, 7.0)),
              (math.radians(150.0), math.radians(35.0), (3.0, 4.0, 6.5)),
              (math.radians(-160.0), math.radians(8.0), (5.0, 3.2, 2.0))]
    rows = []
    for y in range(height):
        elevation = math.pi * (0.5 - (y + 0.5) / height)
        row = []
        for x in range(width):
            azimuth = 2.0 * math.pi * ((x + 0.5) / width - 0.5)
            d = direction_of(azimuth, elevation)
            if elevation >= 0.0:
                t = 1.0 - math.sin(elevation)
                colour = [0.05 + 0.85 * t ** 4, 0.09 + 0.46 * t ** 4, 0.25 + 0.10 * t ** 4]
            else:
                t = min(1.0, -elevation * 4.0)
                colour = [0.12 - 0.06 * t, 0.08 - 0.04 * t, 0.06 - 0.03 * t]
            cosine = sum(a * b for a, b in zip(d, sun))
            angle = math.acos(max(-1.0, min(1.0, cosine)))
            if angle < math.radians(2.5):
                colour = [c + s for c, s in zip(colour, (40.0, 28.0, 18.0))]
            halo = math.exp(-angle * 6.0)
            colour = [c + h * halo for c, h in zip(colour, (1.6, 0.9, 0.4))]
            for panel_azimuth, panel_elevation, light in panels:
                da = abs((azimuth - panel_azimuth + math.pi) % (2.0 * math.pi) - math.pi)
                de = abs(elevation - panel_elevation)
                if da < math.radians(9.0) and de < math.radians(5.0):
                    colour = [c + l for c, l in zip(colour, light)]
            row.append(colour)
        rows.append(row)
    return width, height, rows


def direction_of(azimuth, elevation):
    """The unit direction at an azimuth round the y axis (0 along +x, growing towards +z) and an
    elevation above the horizon."""
    return (math.cos(elevation) * math.cos(azimuth), math.sin(elevation), math.cos(elevation) * math.sin(azimuth))


# ---- Radiance HDR -----------------------------------------------------------------------------

def rgbe(colour):
    largest = max(colour)
    if largest < 1e-32:
        return (0, 0, 0, 0)
    mantissa, exponent = math.frexp(largest)
    scale = mantissa * 256.0 / largest
    return tuple(int(c * scale) for c in colour) + (exponent + 128,)


def hdr_bytes(width, height, rows):
    """A Radiance picture of linear (r, g, b) rows, top row first, each scanline run-length
    encoded with literal packets only (so no scanline can be mistaken for the flat layout)."""
    out = bytearray(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n")
    out += ("-Y %d +X %d\n" % (height, width)).encode("ascii")
    for row in rows:
        pixels = [rgbe(colour) for colour in row]
        out += bytes([2, 2, width >> 8, width & 0xFF])
        for channel in range(4):
            values = [p[channel] for p in pixels]
            for start in range(0, width, 128):
                chunk = values[start:start + 128]
                out.append(len(chunk))
                out += bytes(chunk)
    return bytes(out)


# ---- PNG --------------------------------------------------------------------------------------

def png_bytes(image):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = image.bytes_rgba()
    stride = image.width * 4
    filtered = b"".join(b"\x00" + raw[y * stride:(y + 1) * stride] for y in range(image.height))
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(filtered, 9)) +
            chunk(b"IEND", b""))


# ---- baseline JPEG (4:4:4, the standard Huffman tables) -----------------------------------------

ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27,
          20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58,
          59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63]

LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56,
          14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99,
            47, 66, 99, 99, 99, 99, 99, 99] + [99] * 32

DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA])
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], [
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA])


def huffman_codes(table):
    """symbol -> (code, length) of a table given as (counts per length 1..16, symbols)."""
    counts, symbols = table
    codes, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            codes[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return codes


def scaled_quant(table, quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return [max(1, min(255, (q * scale + 50) // 100)) for q in table]


COSINES = [[math.cos((2 * x + 1) * u * math.pi / 16) * (math.sqrt(0.5) if u == 0 else 1.0) for x in range(8)]
           for u in range(8)]


def forward_dct(block):
    rows = [[sum(block[y * 8 + x] * COSINES[u][x] for x in range(8)) / 2 for u in range(8)] for y in range(8)]
    return [sum(rows[y][u] * COSINES[v][y] for y in range(8)) / 2 for v in range(8) for u in range(8)]


class bit_writer_t:
    def __init__(self):
        self.out, self.bits, self.count = bytearray(), 0, 0

    def write(self, value, length):
        self.bits = (self.bits << length) | (value & ((1 << length) - 1))
        self.count += length
        while self.count >= 8:
            byte = (self.bits >> (self.count - 8)) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
            self.count -= 8

    def flush(self):
        if self.count:
            self.write((1 << (8 - self.count)) - 1, 8 - self.count)


def magnitude(value):
    size = abs(value).bit_length()
    return size, (value if value >= 0 else value + (1 << size) - 1)


def encode_block(writer, coefficients, previous_dc, dc_codes, ac_codes):
    dc = coefficients[0]
    size, bits = magnitude(dc - previous_dc)
    writer.write(*dc_codes[size])
    if size:
        writer.write(bits, size)
    run = 0
    for k in range(1, 64):
        value = coefficients[ZIGZAG[k]]
        if value == 0:
            run += 1
            continue
        while run > 15:
            writer.write(*ac_codes[0xF0])
            run -= 16
        size, bits = magnitude(value)
        writer.write(*ac_codes[(run << 4) | size])
        writer.write(bits, size)
        run = 0
    if run:
        writer.write(*ac_codes[0x00])
    return dc


def jpeg_bytes(image, quality=92):
    luma_q, chroma_q = scaled_quant(LUMA_Q, quality), scaled_quant(CHROMA_Q, quality)
    tables = [(DC_LUMA, AC_LUMA, luma_q), (DC_CHROMA, AC_CHROMA, chroma_q), (DC_CHROMA, AC_CHROMA, chroma_q)]
    codes = [(huffman_codes(dc), huffman_codes(ac), q) for dc, ac, q in tables]

    def pixel(x, y):
        r, g, b, _ = image.rows[min(y, image.height - 1)][min(x, image.width - 1)]
        r, g, b = to_byte(r), to_byte(g), to_byte(b)
        return (0.299 * r + 0.587 * g + 0.114 * b - 128.0,
                -0.168736 * r - 0.331264 * g + 0.5 * b,
                0.5 * r - 0.418688 * g - 0.081312 * b)

    writer = bit_writer_t()
    previous = [0, 0, 0]
    for by in range(0, image.height, 8):
        for bx in range(0, image.width, 8):
            pixels = [pixel(bx + x, by + y) for y in range(8) for x in range(8)]
            for component in range(3):
                dc_codes, ac_codes, q = codes[component]
                spectrum = forward_dct([p[component] for p in pixels])
                coefficients = [int(round(spectrum[i] / q[i])) for i in range(64)]
                previous[component] = encode_block(writer, coefficients, previous[component], dc_codes, ac_codes)
    writer.flush()

    def segment(marker, data):
        return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data

    out = bytearray(b"\xFF\xD8")
    out += segment(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    for index, q in enumerate((luma_q, chroma_q)):
        out += segment(0xDB, bytes([index]) + bytes(q[ZIGZAG[k]] for k in range(64)))
    frame = struct.pack(">BHHB", 8, image.height, image.width, 3)
    frame += bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1])
    out += segment(0xC0, frame)
    for table_class, index, (counts, symbols) in ((0, 0, DC_LUMA), (1, 0, AC_LUMA), (0, 1, DC_CHROMA),
                                                  (1, 1, AC_CHROMA)):
        out += segment(0xC4, bytes([(table_class << 4) | index]) + bytes(counts) + bytes(symbols))
    out += segment(0xDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    out += writer.out
    out += b"\xFF\xD9"
    return bytes(out)


# ---- main -------------------------------------------------------------------------------------

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    write(os.path.join(root, "assets/ops/op_intro/intro_single.png"), png_bytes(draw_logo()))
    write(os.path.join(root, "assets/ops/op_greets/greets_page_big.png"), png_bytes(draw_greets_page()))
    write(os.path.join(root, "assets/images/backgrounds/ferrule_vol_bg.jpg"), jpeg_bytes(draw_volume_background()))
    for index, text in enumerate(CREDITS):
        write(os.path.join(root, "assets/ops/op_credits/credits_%d.png" % (index + 1)), png_bytes(draw_credit(text)))
    write(os.path.join(root, "assets/images/backgrounds/qor.27a_final.jpg"), jpeg_bytes(draw_mesh_background()))
    write(os.path.join(root, "assets/ops/op_color_grade/grade.png"), png_bytes(draw_grade_lut()))
    write(os.path.join(root, "assets/images/environments/dusk.hdr"), hdr_bytes(*draw_environment()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
