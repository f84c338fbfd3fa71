#!/usr/bin/python3
# Prints what Pillow reads from a bitmap: its size and mode, the first palette entries and the
# pixel indices from the top row down.
import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    print("SIZE", image.size[0], image.size[1], image.mode)
    palette = image.getpalette() or []
    print("PALETTE", " ".join(str(v) for v in palette[:48]))
    print("PIXELS", " ".join(str(v) for v in image.getdata()))
