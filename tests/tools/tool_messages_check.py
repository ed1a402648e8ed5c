#!/usr/bin/env python3
"""What the tools say on damaged and wrong inputs and on wrong command lines.

Every failure is one line on stderr: the tool, the file as given, what was wrong in words
and where, and the library's code with its words ("(error -49, the file ends early ...)").
A wrong command line names the option or what is missing and points to --help, exit 2.
The places a message names (byte offsets, claimed sizes) are worked out here from the
files themselves, not taken from the tool.

usage: tool_messages_check.py ASFINFO MOVIEINFO MEDIAPROBE FIXTURES_DIR
A cross-built tool runs through the program named by VX7_EMULATOR.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

asfinfo, movieinfo, mediaprobe, fixtures = sys.argv[1:5]
emulator = [os.environ["VX7_EMULATOR"]] if os.environ.get("VX7_EMULATOR") else []
tools = {"asfinfo": asfinfo, "movieinfo": movieinfo, "mediaprobe": mediaprobe}
failures = []


def run(tool, *args):
    done = subprocess.run(emulator + [tools[tool], *args], capture_output=True)
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def grouped(n):
    return f"{n:,}"


def top_level_atoms(data):
    """(type, offset, claimed size) of each top-level atom, as far as their headers lie whole."""
    atoms, offset = [], 0
    while offset + 8 <= len(data):
        size, kind = struct.unpack_from(">I4s", data, offset)
        if size == 1:
            size = struct.unpack_from(">Q", data, offset + 8)[0]
        elif size == 0:
            size = len(data) - offset
        atoms.append((kind.decode("latin-1"), offset, size))
        if size < 8:
            break
        offset += size
    return atoms


def cut_inside(data, kind):
    """The file cut halfway through its atom KIND, and what the message must then say."""
    _, offset, size = next(a for a in top_level_atoms(data) if a[0] == kind)
    cut = offset + size // 2
    claimed = offset + size
    return data[:cut], (f"'{kind}' ends at byte {grouped(cut)} of the file, {grouped(claimed - cut)} bytes short "
                        f"of the {grouped(claimed)} it claims")


scratch = tempfile.mkdtemp()


def make(name, data):
    path = os.path.join(scratch, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def fixture(*parts):
    with open(os.path.join(fixtures, *parts), "rb") as f:
        return f.read()


wmv = fixture("probe", "asf-plain.wmv")
header = json.loads(run("asfinfo", os.path.join(fixtures, "probe", "asf-plain.wmv"))[1])
packet_size, first_packet = header["maxDataPacketSize"], header["firstPacketOffset"]
# Cut inside the second data packet: the first one's frames are listed, then the cut is named.
wmv_cut_at = first_packet + packet_size + packet_size // 2
faststart = fixture("movie", "h264_aac_faststart.mp4")
moovlast = fixture("movie", "h264_aac_moovlast.mp4")
moov_cut, moov_cut_words = cut_inside(faststart, "moov")
moovlast_cut, moovlast_cut_words = cut_inside(moovlast, "moov")

# (tool, arguments, exit status, what the message says after "TOOL: FILE: ", the code)
cases = [
    ("movieinfo", [make("empty.mp4", b"")], 1, "the file is empty", -49),
    ("asfinfo", [make("empty.wmv", b"")], 1, "the file is empty", -49),
    ("movieinfo", ["/dev/null"], 1, "a device, not a file with a size", -49),
    ("asfinfo", ["/dev/zero"], 1, "a device, not a file with a size", -49),
    ("movieinfo", [make("text.mp4", b"hello, this is no movie at all\n")], 1,
     "not a QuickTime/MP4 movie: it begins with the bytes 68 65 6c 6c 6f 2c 20 74", None),
    ("asfinfo", [make("text.wmv", b"hello, this is no ASF file at all\n")], 1,
     "not an ASF file: it begins with the bytes 68 65 6c 6c 6f 2c 20 74", -13),
    ("movieinfo", [make("video.mp4", wmv)], 1, "not a QuickTime/MP4 movie: it is an ASF file (asfinfo reads it)",
     None),
    ("asfinfo", [make("movie.wmv", faststart)], 1,
     "not an ASF file: it begins with 'ftyp' (a QuickTime/MP4 movie: movieinfo reads it)", -13),
    ("movieinfo", [make("flv.mp4", fixture("probe", "flv-vp6.flv"))], 1, "not a QuickTime/MP4 movie: it is an FLV file",
     None),
    ("movieinfo", [make("moov-cut.mp4", moov_cut)], 3, moov_cut_words, -4144),
    ("movieinfo", ["--samples", make("moovlast-cut.mp4", moovlast_cut)], 3, moovlast_cut_words, -4144),
    ("movieinfo", ["--lean", make("moovlast-cut.m4a", moovlast_cut)], 3, moovlast_cut_words, -4144),
    ("asfinfo", [make("header-cut.wmv", wmv[:200])], 1,
     f"the header object ends at byte 200 of the file, {grouped(first_packet - 50 - 200)} bytes short of the "
     f"{grouped(first_packet - 50)} it claims", -49),
    ("asfinfo", ["--frames", make("data-cut.wmv", wmv[:wmv_cut_at])], 3,
     f"the frames stop at data packet 1 (bytes {grouped(first_packet + packet_size)} to "
     f"{grouped(first_packet + 2 * packet_size)}), which the file's end at byte {grouped(wmv_cut_at)} cuts", -49),
]

for tool, args, status, words, code in cases:
    path = args[-1]
    got_status, out, err = run(tool, *args)
    lines = err.splitlines()
    what = f"{tool} {' '.join(os.path.basename(a) for a in args)}"
    if got_status != status or len(lines) != 1:
        failures.append(f"{what}: exit {got_status}, stderr {err!r}")
        continue
    line = lines[0]
    prefix = f"{tool}: {path}: {words}"
    if not line.startswith(prefix):
        failures.append(f"{what}: {line!r}\n    wanted it to begin {prefix!r}")
    if code is not None and f"(error {code}, " not in line:
        failures.append(f"{what}: {line!r} names no code {code}")
    if "(error " in line and not line.endswith(")"):
        failures.append(f"{what}: {line!r}: the code's words do not close the line")

# The listing before a cut stays on stdout: the frames of the whole first packet.
status, out, err = run("asfinfo", "--frames", os.path.join(scratch, "data-cut.wmv"))
if not out or f"; {len(out.splitlines())} frames listed (" not in err:
    failures.append(f"data cut: stdout {out[:80]!r}, stderr {err!r}")

# Wrong command lines: the option named, --help pointed to, no usage text dumped.
usage_cases = [
    ("asfinfo", ["--fames", "x.wmv"], "unknown option '--fames'"),
    ("asfinfo", ["--seek"], "--seek needs a TIME"),
    ("asfinfo", ["--seek", "soon", "x.wmv"], "--seek takes a whole number of 100-nanosecond units, not 'soon'"),
    ("asfinfo", ["--count", "-1", "x.wmv"], "--count takes a whole number of frames, not '-1'"),
    ("asfinfo", [], "no FILE given"),
    ("asfinfo", ["a.wmv", "b.wmv"], "one FILE at a time: 'a.wmv' and 'b.wmv'"),
    ("movieinfo", ["--sample", "x.mp4"], "unknown option '--sample'"),
    ("movieinfo", ["--lean", "--samples", "x.mp4"], "--lean and --samples exclude each other"),
    ("movieinfo", [], "no FILE given"),
    ("movieinfo", ["a.mp4", "b.mp4"], "one FILE at a time: 'a.mp4' and 'b.mp4'"),
    ("mediaprobe", ["--frames", "x"], "unknown option '--frames'"),
    ("mediaprobe", [], "no FILE given"),
]
for tool, args, words in usage_cases:
    status, out, err = run(tool, *args)
    expected = f"{tool}: {words}; see '{tool} --help'\n"
    if (status, out, err) != (2, "", expected):
        failures.append(f"{tool} {' '.join(args)}: exit {status}, stderr {err!r}\n    wanted {expected!r}")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
