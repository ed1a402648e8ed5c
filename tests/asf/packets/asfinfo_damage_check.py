#!/usr/bin/env python3
"""asfinfo on damaged copies of a real file: exit 0 when the file was read whole, 1 when
nothing could be read, 3 when only part could. `--frames` stops at a malformed or cut data
packet after the frames before it (a prefix of the whole file's listing) and says on one
stderr line which file, which packet and where it lies.
Usage: asfinfo_damage_check.py ASFINFO FIXTURES (a cross-built asfinfo runs through
VX7_EMULATOR)."""
import os
import re
import struct
import subprocess
import sys
import tempfile

asfinfo, fixtures = sys.argv[1], sys.argv[2]
emulator = [os.environ["VX7_EMULATOR"]] if os.environ.get("VX7_EMULATOR") else []
source = os.path.join(fixtures, "asf-seek", "ff-simple-index.wmv")
data = open(source, "rb").read()
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(args, path):
    done = subprocess.run(emulator + [asfinfo] + args + [path], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


# The packets' place and size, from the header as asfinfo prints it.
code, out, err = run([], source)
check(code == 0 and not err, f"whole file: exit {code} {err!r}")
first = int(re.search(r'"firstPacketOffset": (\d+)', out).group(1))
size = int(re.search(r'"maxDataPacketSize": (\d+)', out).group(1))
code, whole, err = run(["--frames"], source)
check(code == 0 and not err and whole.count("\n") > 100, f"whole file --frames: exit {code} {err!r}")


def packet(n):
    return first + n * size


# Opaque data announced in packet 5: a packet no reader can split.
opaque = bytearray(data)
opaque[packet(5)] = 0x90
cases = [
    # name, bytes, arguments, exit, the packet named on stderr (None: no such line)
    ("cut inside packet 15", data[:packet(15) + size // 2], ["--frames"], 3, 15),
    ("cut behind packet 9", data[:packet(10)], ["--frames"], 3, 10),
    ("cut inside the first packet", data[:packet(0) + 100], ["--frames"], 3, 0),
    ("malformed packet 5", bytes(opaque), ["--frames"], 3, 5),
    # The index names packet 25, the estimate too: the listing goes on from there.
    ("seek past the cut", data[:packet(15)], ["--seek", "80000000"], 3, 25),
    ("count reached before the cut", data[:packet(15)], ["--count", "20"], 0, None),
    ("cut inside the header", data[:200], ["--frames"], 1, None),
]
with tempfile.TemporaryDirectory() as scratch:
    for name, content, args, expected, at in cases:
        path = os.path.join(scratch, name.replace(" ", "-") + ".wmv")
        open(path, "wb").write(content)
        code, out, err = run(args, path)
        what = f"{name}: asfinfo {' '.join(args)}"
        check(code == expected, f"{what}: exit {code}, not {expected}; stderr {err!r}")
        if args == ["--frames"] and expected == 3:
            check(whole.startswith(out) and (out or at == 0),
                  f"{what}: the frames before the damage are not the whole file's")
        if at is not None:
            lines = err.splitlines()
            line = f"asfinfo: {path}: frames stop at data packet {at} (offset {packet(at)}): "
            check(len(lines) == 1 and lines[0].startswith(line), f"{what}: stderr {err!r}, not {line!r}...")
            cut = len(content) < packet(at) + size
            check(("the file ends inside" in err) == cut, f"{what}: stderr {err!r} does not say why")
        elif expected == 0:
            check(not err, f"{what}: stderr {err!r}")

for f in failures:
    print("FAIL:", f)
print(f"{len(cases)} damaged files checked, {len(failures)} failures")
sys.exit(1 if failures else 0)
