#!/usr/bin/python3
# Prints what astropy reads from a FITS file: per HDU its name and shape, the primary header's
# cards and the primary data, one number per line group.
import sys
import warnings

from astropy.io import fits

warnings.simplefilter("ignore")
with fits.open(sys.argv[1], ignore_missing_simple=False) as hdus:
    for i, hdu in enumerate(hdus):
        print("HDU", i, hdu.name, " ".join(str(n) for n in (hdu.data.shape if hdu.data is not None else ())))
    primary = hdus[0]
    for card in primary.header.cards:
        print("CARD", card.keyword, "=", card.value)
    if primary.data is not None:
        print("DATA", " ".join(repr(float(v)) for v in primary.data.ravel()))
    if len(hdus) > 1 and hdus[1].name == "IRIG DATA":
        for row in hdus[1].data:
            print("IRIG", row[0])
