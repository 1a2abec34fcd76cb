"""Reads a QR code back from what the window shows (zbarimg), and from an SVG (rsvg-convert first)."""

import os
import subprocess
import tempfile


def decode_png(path):
    """The texts of the QR codes zbarimg finds in the picture (none: an empty list)."""
    run = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", path],
                         capture_output=True, timeout=60)
    # zbarimg exits 4 when it finds no code.
    if run.returncode not in (0, 4):
        raise RuntimeError(f"zbarimg failed ({run.returncode}): {run.stderr.decode(errors='replace')}")
    return [line for line in run.stdout.decode().splitlines() if line]


def decode_svg(svg_text):
    with tempfile.TemporaryDirectory() as scratch:
        svg = os.path.join(scratch, "code.svg")
        png = os.path.join(scratch, "code.png")
        with open(svg, "w", encoding="utf-8") as f:
            f.write(svg_text)
        subprocess.run(["rsvg-convert", "--width", "400", "--background-color", "white", "-o", png, svg],
                       check=True, capture_output=True, timeout=60)
        return decode_png(png)
