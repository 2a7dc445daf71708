#!/usr/bin/env python3
"""Sets the checksum byte (the last) of an option ROM that nasm assembled,
so that all its bytes sum to zero, after checking that its length is the
one its header says."""

import sys


def main():
    source, target = sys.argv[1], sys.argv[2]
    image = bytearray(open(source, "rb").read())
    if len(image) < 512 or image[0:2] != b"\x55\xaa" or len(image) != image[2] * 512:
        print(f"{source}: not an option ROM image of the length its header gives", file=sys.stderr)
        return 1
    image[-1] = (-sum(image[:-1])) & 0xFF
    open(target, "wb").write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
