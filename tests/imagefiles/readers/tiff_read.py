#!/usr/bin/python3
# Prints what tifffile reads from a TIFF file: per page its shape, every tag (code, type, count and
# value) and the samples.
import sys
import warnings

import tifffile

warnings.simplefilter("ignore")


def text(value):
    if isinstance(value, bytes):
        return value.hex()
    if isinstance(value, str):
        return value.replace("\n", "\\n")
    if hasattr(value, "ravel"):
        return " ".join(str(v) for v in value.ravel())
    if isinstance(value, (tuple, list)):
        return " ".join(text(v) for v in value)
    return repr(value)


with tifffile.TiffFile(sys.argv[1]) as tif:
    print("PAGES", len(tif.pages))
    for i, page in enumerate(tif.pages):
        print("PAGE", i, " ".join(str(n) for n in page.shape), page.dtype)
        for tag in page.tags.values():
            print("TAG", i, tag.code, int(tag.dtype), tag.count, text(tag.value))
        print("DATA", i, " ".join(str(int(v)) for v in page.asarray().ravel()))
