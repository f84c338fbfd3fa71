#!/usr/bin/python3
# Prints what fabio reads from an EDF file: per frame its header keys, shape and data.
import sys
import warnings

import fabio

warnings.simplefilter("ignore")
image = fabio.open(sys.argv[1])
print("FRAMES", image.nframes)
for i in range(image.nframes):
    frame = image if i == 0 else image.getframe(i)
    for key, value in frame.header.items():
        print("KEY", i, key, "=", value)
    print("SHAPE", i, " ".join(str(n) for n in frame.data.shape))
    print("DATA", i, " ".join(repr(float(v)) for v in frame.data.ravel()))
