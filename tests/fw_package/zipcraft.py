#!/usr/bin/env python3
"""Makes zip archives by hand for the package tests, with what no packing tool would write.

    zipcraft.py OUT.zip ENTRIES_JSON [--hash]

ENTRIES_JSON is a list of entries, each an object with:
    name     the entry's name
    text     its content as text (default empty), or
    zeros    its content as that many zero bytes (deflated)
    packed   its content as letters that deflate to exactly that many bytes
    system   the host byte of "version made by" (default 3, Unix; 2 VMS, 5 Atari, 16 BeOS, 30 AtheOS)
    mode     the Unix mode in the upper half of the external attributes (default 0o100644,
             0o40755 for names ending in "/")
    state    the uncompressed size written into both headers instead of the true one
    local_state, local_packed
             the uncompressed or compressed size written into the entry's local header
             only, so that it disagrees with the directory
--hash writes OUT's SHA-256 beside it, as <stem>.hash, as a package's digest file.
"""
import hashlib
import json
import struct
import sys
import random
import zipfile
import zlib


def patch_size(data, offset, size):
    """Writes the uncompressed size into the local header at offset and its directory entry."""
    struct.pack_into("<I", data, offset + 22, size)
    pos = data.rfind(b"PK\x01\x02")
    while pos >= 0:
        if struct.unpack_from("<I", data, pos + 42)[0] == offset:
            struct.pack_into("<I", data, pos + 24, size)
            return
        pos = data.rfind(b"PK\x01\x02", 0, pos)
    raise SystemExit("no directory entry at %d" % offset)


def deflated_size(content):
    """The size zipfile's compressor makes of the content."""
    c = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15)
    return len(c.compress(content) + c.flush())


def packing_to(size):
    """Letters, a prefix of one fixed sequence, that deflate to exactly size bytes."""
    letters = random.Random(7)
    text = bytes(letters.choice(b"abcdefghijklmnop") for _ in range(size * 3 + 64))
    low, high = 0, len(text)
    while low < high:  # the shortest prefix that deflates to size bytes or more
        middle = (low + high) // 2
        if deflated_size(text[:middle]) < size:
            low = middle + 1
        else:
            high = middle
    for length in range(low, min(low + 64, len(text))):
        if deflated_size(text[:length]) == size:
            return text[:length]
    raise SystemExit("no content deflates to %d bytes" % size)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    out, entries = sys.argv[1], json.loads(sys.argv[2])
    lies = []
    local_lies = []
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            name = e["name"]
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            default = 0o40755 if name.endswith("/") else 0o100644
            info.external_attr = (e.get("mode", default) & 0xFFFF) << 16
            if name.endswith("/"):
                info.external_attr |= 0x10
            if "packed" in e:
                content = packing_to(e["packed"])
            else:
                content = bytes(e["zeros"]) if "zeros" in e else e.get("text", "").encode()
            z.writestr(info, content)
            # writestr sets the host from the running system; the header is rewritten below.
            info.create_system = e.get("system", 3)
            if "state" in e:
                lies.append((info.header_offset, e["state"]))
            for key, at in (("local_packed", 18), ("local_state", 22)):
                if key in e:
                    local_lies.append((info.header_offset + at, e[key]))
    data = bytearray(open(out, "rb").read())
    for offset, size in lies:
        patch_size(data, offset, size)
    for offset, size in local_lies:
        struct.pack_into("<I", data, offset, size)
    open(out, "wb").write(data)
    if "--hash" in sys.argv[3:]:
        stem = out[: -len(".zip")] if out.endswith(".zip") else out
        with open(stem + ".hash", "w") as f:
            f.write(hashlib.sha256(bytes(data)).hexdigest() + "\n")


if __name__ == "__main__":
    main()
