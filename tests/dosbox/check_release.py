#!/usr/bin/env python3
"""Checks zuv-dos.zip: exactly ZUV.COM (the one built), FILE_ID.DIZ and
ZUV.TXT; the texts plain ASCII with CR LF line ends, FILE_ID.DIZ at most 10
lines of at most 45 characters, ZUV.TXT telling what the program needs, how to
run it in DOSBox and how to end it.

    check_release.py zuv-dos.zip ZUV.COM
"""

import sys
import zipfile

MEMBERS = {"ZUV.COM", "FILE_ID.DIZ", "ZUV.TXT"}

# What the info text must name: the processor, the adapters, the system, the
# DOSBox machine that shows the bars, and the key that ends it.
INFO_MENTIONS = ["386", "VGA", "MCGA", "DOS", "machine=vgaonly", "Esc"]


def text_lines(name, data, problems):
    """The lines of a DOS text file; notes what is not plain ASCII with CR LF."""
    if any(b > 0x7E or (b < 0x20 and b not in (0x0D, 0x0A)) for b in data):
        problems.append(f"{name}: not plain printable ASCII")
    text = data.decode("ascii", errors="replace")
    if not text.endswith("\r\n"):
        problems.append(f"{name}: does not end with CR LF")
    if text.replace("\r\n", "").count("\n") or text.replace("\r\n", "").count("\r"):
        problems.append(f"{name}: a line ends otherwise than with CR LF")
    return text.split("\r\n")[:-1] if text.endswith("\r\n") else text.split("\r\n")


def main(zip_path, com_path):
    problems = []
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
        if set(names) != MEMBERS or len(names) != len(MEMBERS):
            problems.append(f"members {sorted(names)}, not {sorted(MEMBERS)}")
        bad = archive.testzip()
        if bad is not None:
            problems.append(f"{bad}: damaged in the archive")
        members = {n: archive.read(n) for n in names if n in MEMBERS}

    with open(com_path, "rb") as f:
        com = f.read()
    if members.get("ZUV.COM") != com:
        problems.append("ZUV.COM in the archive is not the built ZUV.COM")

    if "FILE_ID.DIZ" in members:
        lines = text_lines("FILE_ID.DIZ", members["FILE_ID.DIZ"], problems)
        if not 1 <= len(lines) <= 10:
            problems.append(f"FILE_ID.DIZ: {len(lines)} lines, not 1..10")
        for i, line in enumerate(lines, 1):
            if len(line) > 45:
                problems.append(f"FILE_ID.DIZ line {i}: {len(line)} characters, more than 45")
        if not lines or "ZUV" not in lines[0]:
            problems.append("FILE_ID.DIZ: its first line does not name ZUV")

    if "ZUV.TXT" in members:
        lines = text_lines("ZUV.TXT", members["ZUV.TXT"], problems)
        text = "\n".join(lines)
        for word in INFO_MENTIONS:
            if word not in text:
                problems.append(f"ZUV.TXT: says nothing of {word!r}")
        for i, line in enumerate(lines, 1):
            if len(line) > 79:
                problems.append(f"ZUV.TXT line {i}: {len(line)} characters, wider than the screen")

    for p in problems:
        print(f"{zip_path}: {p}")
    if not problems:
        print(f"{zip_path}: {len(MEMBERS)} members; ZUV.COM {len(com)} bytes")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
