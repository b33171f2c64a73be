#!/usr/bin/env python3
"""Writes the starting corpus of the Ogg Vorbis reader's fuzz target.

    tools/make_ogg_fuzz_corpus.py [output folder, default tests/fuzz/corpus/ogg]

Short, low-rate tones encoded with oggenc (so each seed is mostly its codebooks, a few KB), and
what the reader must refuse or play in part made from them: mono and stereo; two streams chained
and chained streams of another rate, channel count or both; three channels; a stream cut short; a
page whose continued-packet flag lies; pages that carry no Vorbis at all. Three seconds of noise,
which fill two pages of sound, damaged as files are: missing its last byte, with bytes appended, a
byte flipped in the first page of sound, cut before the last page, the first page of sound
missing. Checksums of changed pages are made right again where the change is not the damage, so
the fuzzer starts past the page checks.

Needs sox and oggenc. Seeds that once crashed the reader (crash_*.ogg) are kept beside these;
this script never deletes files.
"""

import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def crc(data):
    """The Ogg page checksum: CRC-32, polynomial 0x04C11DB7, not reflected, starting at 0."""
    value = 0
    for byte in data:
        value ^= byte << 24
        for _ in range(8):
            value = ((value << 1) ^ 0x04C11DB7) if value & 0x80000000 else value << 1
            value &= 0xFFFFFFFF
    return value


def pages(ogg):
    """(offset, length) of every page."""
    found, at = [], 0
    while at + 27 <= len(ogg):
        segments = ogg[at + 26]
        length = 27 + segments + sum(ogg[at + 27:at + 27 + segments])
        found.append((at, length))
        at += length
    return found


def reseal(ogg, offset, length):
    page = bytearray(ogg[offset:offset + length])
    page[22:26] = b"\0\0\0\0"
    page[22:26] = struct.pack("<I", crc(page))
    ogg[offset:offset + length] = page


def page(flags, serial, sequence, body):
    """One page holding `body` (under 255 bytes) as one whole packet."""
    header = b"OggS" + bytes([0, flags]) + struct.pack("<qII", 0, serial, sequence) + b"\0\0\0\0"
    data = bytearray(header + bytes([1, len(body)]) + body)
    data[22:26] = struct.pack("<I", crc(data))
    return bytes(data)


def tone(folder, rate, channels, seconds, frequency, wave="sine"):
    wav = os.path.join(folder, "tone.wav")
    ogg = os.path.join(folder, "tone.ogg")
    subprocess.run(["sox", "-R", "-n", "-r", str(rate), "-b", "16", "-c", str(channels), wav,
                    "synth", str(seconds), wave, str(frequency), "vol", "0.5"], check=True)
    subprocess.run(["oggenc", "-Q", "-q", "0", "-o", ogg, wav], check=True)
    with open(ogg, "rb") as f:
        return bytearray(f.read())


def seeds(folder):
    mono = tone(folder, 8000, 1, 0.05, 440)
    stereo = tone(folder, 8000, 2, 0.05, 1000)
    other_mono = tone(folder, 8000, 1, 0.05, 880)
    three = tone(folder, 8000, 3, 0.05, 440)
    yield "mono_8k.ogg", mono
    yield "stereo_8k.ogg", stereo
    yield "chained_two_mono.ogg", mono + other_mono
    yield "chained_mono_then_stereo.ogg", mono + stereo
    yield "three_channels.ogg", three
    yield "cut_short.ogg", mono[:len(mono) * 2 // 3]
    lying = bytearray(mono)
    offset, length = pages(lying)[-1]
    lying[offset + 5] |= 1
    reseal(lying, offset, length)
    yield "continued_flag_lies.ogg", lying
    yield "not_vorbis.ogg", page(2, 7, 0, b"OpusHead" + bytes(11)) + page(4, 7, 1, b"OpusTags" + bytes(8))
    yield "chained_8k_then_11k.ogg", mono + tone(folder, 11025, 1, 0.05, 880)
    yield "chained_mono_then_stereo_11k.ogg", mono + tone(folder, 11025, 2, 0.05, 880)
    yield from damaged(tone(folder, 8000, 1, 3.0, 0, "whitenoise"))


def damaged(noise):
    """The damaged shapes of a file whose last two pages hold its sound."""
    found = pages(noise)
    first_sound, _ = found[-2]
    last_sound, _ = found[-1]
    yield "damaged_missing_last_byte.ogg", noise[:-1]
    yield "damaged_bytes_appended.ogg", noise + bytes(range(100))
    flipped = bytearray(noise)
    flipped[first_sound + 100] ^= 0x40
    yield "damaged_flipped_byte.ogg", flipped
    yield "damaged_cut_at_a_page.ogg", noise[:last_sound]
    yield "damaged_page_missing.ogg", noise[:first_sound] + noise[last_sound:]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "fuzz", "corpus", "ogg")
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        for name, data in seeds(folder):
            with open(os.path.join(out, name), "wb") as f:
                f.write(bytes(data))


if __name__ == "__main__":
    main()
