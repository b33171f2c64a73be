#!/usr/bin/env python3
"""Writes Glimmer's own pictures at build time.

    make_images.py <assets folder>

<assets folder>/images/glimmer/dusk.png: a landscape at dusk at the frame's 16:9, for the Collage:
    a sky from night blue to a low orange sun, three ranges of hills fading into the haze, a lake
    that mirrors them.
<assets folder>/images/glimmer/dusk_sky.png: the picture's sky as a mask (white above the
    farthest ridge, black below), through which the Collage shows its live sky.
<assets folder>/images/glimmer/card.png: a cream card with a printed title, laid over the Collage.
<assets folder>/images/glimmer/ink.png: drops of ink on a dim blue ground for the Ink block's
    fluid, which pours the picture's colour into its dye as fast as the picture is opaque. The
    drops are opaque and stay full; the ground is mostly transparent, so that ink the flow draws
    out of the drops lingers on it before the ground returns, and the vignette has a ground to
    darken. A drop's edge fades into the ground's colour and opacity, not towards black.
<assets folder>/images/glimmer/night_grade.png: the colour grade of the show's end, a lookup image
    (32 slices of 32 x 32 texels stacked from the top: red along a row, green down a slice, blue
    from slice to slice): the warm haze of the last blocks sinks towards night, the bright things
    in it keep their light.
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import make_op_images as pictures  # noqa: E402  (image_t, text_mask and the PNG writer)

WIDTH, HEIGHT = 512, 288
HORIZON = 206  # the lake's shore line


def mix(a, b, t):
    return [x + (y - x) * t for x, y in zip(a, b)]


def ridge(x, base, amplitude, seed):
    """The height (in rows from the top) of a range of hills at column x: a few sines of their own."""
    u = x / WIDTH
    wave = (math.sin(u * 7.1 + seed) * 0.5 + math.sin(u * 17.3 + seed * 2.3) * 0.3 +
            math.sin(u * 41.0 + seed * 4.1) * 0.12 + math.sin(u * 93.0 + seed * 1.7) * 0.05)
    return base - amplitude * wave


# From the farthest range to the nearest: (base row, amplitude, seed, colour).
RANGES = [
    (150.0, 26.0, 0.7, (0.46, 0.33, 0.45)),
    (176.0, 20.0, 2.9, (0.24, 0.16, 0.27)),
    (196.0, 12.0, 5.3, (0.09, 0.06, 0.12)),
]
SUN = (338.0, 138.0, 16.0)


def sky_colour(x, y):
    t = min(max(y / 170.0, 0.0), 1.0)
    colour = mix((0.05, 0.07, 0.22), (0.55, 0.3, 0.45), min(t * 1.4, 1.0))
    colour = mix(colour, (1.0, 0.62, 0.32), max(t - 0.55, 0.0) / 0.45)
    dx, dy = x - SUN[0], y - SUN[1]
    distance = math.sqrt(dx * dx + dy * dy)
    glow = math.exp(-distance / 60.0) * 0.55
    colour = [c + g for c, g in zip(colour, (glow, glow * 0.7, glow * 0.35))]
    if distance < SUN[2]:
        colour = mix(colour, (1.0, 0.93, 0.75), min((SUN[2] - distance) / 2.0, 1.0))
    return colour


def land_colour(x, y):
    """The picture above the shore: the sky, then each range in front of it."""
    colour = sky_colour(x, y)
    for base, amplitude, seed, tone in RANGES:
        top = ridge(x, base, amplitude, seed)
        if y >= top:
            # Lighter towards the top of each range, where the haze catches the sun.
            colour = mix(tone, (0.8, 0.5, 0.4), max(0.0, 0.25 - (y - top) / 120.0))
    return colour


def draw_dusk():
    image = pictures.image_t(WIDTH, HEIGHT)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if y < HORIZON:
                colour = land_colour(x, y)
            else:
                # The lake mirrors the land about the shore, darker and broken by ripples.
                mirrored = 2 * HORIZON - y
                ripple = int(3.0 * math.sin(y * 1.7 + x * 0.05) * (y - HORIZON) / (HEIGHT - HORIZON))
                source = land_colour(min(max(x + ripple, 0), WIDTH - 1), max(mirrored, 0))
                depth = (y - HORIZON) / (HEIGHT - HORIZON)
                colour = [c * (0.55 - 0.25 * depth) + 0.02 for c in source]
            image.rows[y][x] = [min(c, 1.0) for c in colour] + [1.0]
    return image


def draw_sky_mask():
    mask = pictures.image_t(WIDTH, HEIGHT)
    base, amplitude, seed, _ = RANGES[0]
    for x in range(WIDTH):
        top = ridge(x, base, amplitude, seed)
        for y in range(HEIGHT):
            # One soft row at the ridge; the sun's disc stays the picture's.
            level = min(max(top - y, 0.0), 1.0)
            if math.hypot(x - SUN[0], y - SUN[1]) < SUN[2] + 6.0:
                level = 0.0
            mask.rows[y][x] = [level, level, level, 1.0]
    return mask


def draw_card():
    width, height = 256, 160
    paper, ink = (0.93, 0.89, 0.8, 1.0), (0.16, 0.12, 0.2, 1.0)
    card = pictures.image_t(width, height, paper)
    for y in range(height):
        for x in range(width):
            edge = min(x, y, width - 1 - x, height - 1 - y)
            if 8 <= edge < 11:
                card.rows[y][x] = list(ink)
    for text, scale, top in (("BREAKDOWN", 4, 44), ("GLIMMER", 2, 96)):
        text_width = len(text) * 6 * scale - scale
        card.draw_text(text, (width - text_width) // 2, top, scale, ink)
    return card


# The drops of ink at the Ink block's 16:9: (column, row, radius, colour), kept dark enough that
# the rocks stay the brightest things in the frame.
INK_DROPS = [
    (40, 30, 14, (0.12, 0.16, 0.5)),
    (118, 18, 10, (0.05, 0.36, 0.42)),
    (212, 36, 16, (0.34, 0.1, 0.42)),
    (24, 112, 12, (0.34, 0.1, 0.42)),
    (96, 126, 11, (0.12, 0.16, 0.5)),
    (180, 118, 13, (0.05, 0.36, 0.42)),
    (236, 92, 9, (0.12, 0.16, 0.5)),
]


# The ground between the drops, and how fast it comes back (a share of the drops' rate).
INK_GROUND = (0.07, 0.08, 0.22)
INK_GROUND_ALPHA = 0.3


def draw_ink(width=256, height=144, edge=5.0):
    ink = pictures.image_t(width, height)
    for y in range(height):
        for x in range(width):
            # How far inside each drop the pixel lies (negative outside); the nearest one colours it.
            depth, colour = max((radius - math.hypot(x - cx, y - cy), colour) for cx, cy, radius, colour in INK_DROPS)
            t = min(max(depth / edge, 0.0), 1.0)
            ink.rows[y][x] = mix(INK_GROUND, colour, t) + [INK_GROUND_ALPHA + (1.0 - INK_GROUND_ALPHA) * t]
    return ink


def night(r, g, b):
    """Mid-tones pushed down hard (the haze), highlights kept, a little more colour, cool shadows."""
    luma = 0.2126 * r + 0.7152 * g + 0.0722 * b
    curve = [min(1.0, (c ** 2.2) * 1.3) for c in (r, g, b)]
    curved_luma = 0.2126 * curve[0] + 0.7152 * curve[1] + 0.0722 * curve[2]
    colourful = [curved_luma + (c - curved_luma) * 1.2 for c in curve]
    shadow = (1.0 - luma) ** 3
    tint = (-0.02 * shadow, 0.0, 0.05 * shadow)
    return [min(1.0, max(0.0, c + t)) for c, t in zip(colourful, tint)]


def draw_grade(grade, size=32):
    lut = pictures.image_t(size, size * size)
    step = 1.0 / (size - 1)
    for z in range(size):
        for y in range(size):
            lut.rows[z * size + y] = [grade(x * step, y * step, z * step) + [1.0] for x in range(size)]
    return lut


def write(path, image):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(pictures.png_bytes(image))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = os.path.join(sys.argv[1], "images", "glimmer")
    write(os.path.join(folder, "dusk.png"), draw_dusk())
    write(os.path.join(folder, "dusk_sky.png"), draw_sky_mask())
    write(os.path.join(folder, "card.png"), draw_card())
    write(os.path.join(folder, "ink.png"), draw_ink())
    write(os.path.join(folder, "night_grade.png"), draw_grade(night))
    return 0


if __name__ == "__main__":
    sys.exit(main())
