"""Picture hashes of a stream and of its reconstruction, for the script tests: the MD5s the
decoded-picture-hash SEI messages carry, and the MD5s the test computes itself."""
import hashlib
import re


def nal_units(stream):
    """(type, unit bytes) of every NAL unit of an Annex B stream."""
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", stream)]
    units = []
    for i, start in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(stream)
        unit = stream[start:end].rstrip(b"\x00") if i + 1 < len(starts) else stream[start:end]
        units.append((unit[0] >> 1 & 0x3F, unit))
    return units


def sei_md5s(stream):
    """The three plane MD5s of every decoded-picture-hash SEI, in stream order."""
    hashes = []
    for kind, unit in nal_units(stream):
        payload = unit[2:].replace(b"\x00\x00\x03", b"\x00\x00")
        if kind == 40 and payload[0] == 132 and payload[2] == 0:  # picture hash, MD5
            hashes.append(tuple(payload[3 + 16 * i:19 + 16 * i] for i in range(3)))
    return hashes


def picture_md5s(recon, width, height):
    """The three plane MD5s of every 8-bit 4:2:0 picture of a raw reconstruction."""
    luma, chroma = width * height, width * height // 4
    picture = luma + 2 * chroma
    hashes = []
    for offset in range(0, len(recon), picture):
        planes = (recon[offset:offset + luma], recon[offset + luma:offset + luma + chroma],
                  recon[offset + luma + chroma:offset + picture])
        hashes.append(tuple(hashlib.md5(p).digest() for p in planes))
    return hashes
