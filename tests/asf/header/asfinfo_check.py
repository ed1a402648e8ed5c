#!/usr/bin/env python3
"""asfinfo against ffprobe on the ffmpeg fixtures, and asfinfo's error output.

usage: asfinfo_check.py ASFINFO FIXTURES_DIR CRAFTED_FILE
A cross-built asfinfo runs through the program named by VX7_EMULATOR.
"""
import errno
import json
import os
import struct
import subprocess
import sys
import tempfile
import uuid

asfinfo, fixtures, crafted = sys.argv[1], os.path.join(sys.argv[2], "asf"), sys.argv[3]
emulator = [os.environ["VX7_EMULATOR"]] if os.environ.get("VX7_EMULATOR") else []
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run_asfinfo(path):
    done = subprocess.run(emulator + [asfinfo, path], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


# Format tags and the names asfinfo gives them; the first three as ffprobe's long names too.
FORMAT_TAG_NAMES = {0x0160: "Windows Media Audio 1", 0x0161: "Windows Media Audio 2",
                    0x0162: "Windows Media Audio 9 Professional", 0x0163: "Windows Media Audio 9 Lossless",
                    0x000A: "Windows Media Audio 9 Voice", 0x0055: "MPEG Audio Layer 3", 0x0001: "PCM",
                    0x2000: "Dolby AC-3", 0x1234: "WAVE format 0x1234"}

files = sorted(f for f in os.listdir(fixtures) if f.endswith((".wmv", ".wma", ".asf")))
check(len(files) >= 5, f"expected the ffmpeg fixtures in {fixtures}, found {files}")

for name in files:
    path = os.path.join(fixtures, name)
    code, out, err = run_asfinfo(path)
    check(code == 0, f"{name}: asfinfo exit {code}: {err}")
    if code != 0:
        continue
    info = json.loads(out)
    probe = ffprobe(path)
    # The demuxer lists streams newest first; ffprobe in header order.
    ours = list(reversed(info["streams"]))
    theirs = probe["streams"]
    check(len(ours) == len(theirs), f"{name}: {len(ours)} streams, ffprobe {len(theirs)}")
    for mine, other in zip(ours, theirs):
        where = f"{name} stream {mine['streamNumber']}"
        # ffmpeg numbers its ASF streams from 1 in header order.
        check(mine["streamNumber"] == other["index"] + 1, f"{where}: ffprobe index {other['index']}")
        kind = {1: "audio", 2: "video"}.get(mine["mediaKind"])
        check(kind == other["codec_type"], f"{where}: kind {kind}, ffprobe {other['codec_type']}")
        if kind == "audio":
            check(mine["formatTag"] == int(other["codec_tag"], 16),
                  f"{where}: formatTag {mine['formatTag']}, ffprobe {other['codec_tag']}")
            check(mine["samplesPerSecond"] == int(other["sample_rate"]),
                  f"{where}: rate {mine['samplesPerSecond']}, ffprobe {other['sample_rate']}")
            check(mine["channels"] == other["channels"], f"{where}: channels {mine['channels']}")
        elif kind == "video":
            check((mine["width"], mine["height"]) == (other["width"], other["height"]),
                  f"{where}: size {mine['width']}x{mine['height']}, ffprobe {other['width']}x{other['height']}")
            check(mine["compression"] == other["codec_tag_string"],
                  f"{where}: compression {mine['compression']}, ffprobe {other['codec_tag_string']}")
        check(mine["encrypted"] is False, f"{where}: encrypted")
        # The codec as the header states it: the format tag's name, the compression code.
        if kind == "audio":
            expected = FORMAT_TAG_NAMES.get(mine["formatTag"])
            check(mine["codecName"] == expected, f"{where}: codecName {mine['codecName']!r}, not {expected!r}")
            # ffprobe's long names of the two WMA versions ffmpeg writes are these too.
            check(mine["codecName"] == other["codec_long_name"],
                  f"{where}: codecName {mine['codecName']!r}, ffprobe {other['codec_long_name']!r}")
        elif kind == "video":
            check(mine["codecName"] == other["codec_tag_string"],
                  f"{where}: codecName {mine['codecName']!r}, ffprobe {other['codec_tag_string']}")
    check(info["protection"] == [], f"{name}: protection {info['protection']}")
    tags = probe["format"].get("tags", {})
    check(info["title"] == tags.get("title"), f"{name}: title {info['title']!r}, ffprobe {tags.get('title')!r}")
    author = tags.get("author", tags.get("artist"))
    check(info["author"] == author, f"{name}: author {info['author']!r}, ffprobe {author!r}")

# Bit 15 of one stream's Flags: that stream, and only that one, shows as encrypted.
STREAM_PROPERTIES = uuid.UUID("B7DC0791-A9B7-11CF-8EE6-00C00C205365").bytes_le
source = os.path.join(fixtures, "wmv2-wmav2.wmv")
with tempfile.TemporaryDirectory() as scratch:
    data = bytearray(open(source, "rb").read())
    at = data.find(STREAM_PROPERTIES, data.find(STREAM_PROPERTIES) + 1)  # the second stream
    flags_at = at + 24 + 48
    flags, = struct.unpack_from("<H", data, flags_at)
    struct.pack_into("<H", data, flags_at, flags | 0x8000)
    patched = os.path.join(scratch, "encrypted.wmv")
    open(patched, "wb").write(data)
    code, out, err = run_asfinfo(patched)
    check(code == 0, f"encrypted: asfinfo exit {code}: {err}")
    if code == 0:
        shown = {s["streamNumber"]: s["encrypted"] for s in json.loads(out)["streams"]}
        check(shown == {flags & 0x7F: True, 3 - (flags & 0x7F): False}, f"encrypted: {shown}")

    # A file that is not ASF, and one cut inside its header.
    notasf = os.path.join(scratch, "notasf.wmv")
    open(notasf, "wb").write(b"RIFF" + bytes(60))
    code, out, err = run_asfinfo(notasf)
    check((code, err.strip(), out) == (1, "error -13 errBadData", ""), f"not ASF: {code} {err!r} {out!r}")
    cut = os.path.join(scratch, "cut.wmv")
    open(cut, "wb").write(bytes(data[:200]))
    code, out, err = run_asfinfo(cut)
    check((code, err.strip()) == (1, "error -49"), f"cut file: {code} {err!r}")

# Each format tag patched into the audio stream of a real file gets its name.
with tempfile.TemporaryDirectory() as scratch:
    data = bytearray(open(os.path.join(fixtures, "wmav2-stereo.wma"), "rb").read())
    at = data.find(STREAM_PROPERTIES) + 24 + 54  # the WAVEFORMATEX
    for tag, expected in FORMAT_TAG_NAMES.items():
        struct.pack_into("<H", data, at, tag)
        patched = os.path.join(scratch, f"tag-{tag:04x}.wma")
        open(patched, "wb").write(data)
        code, out, err = run_asfinfo(patched)
        check(code == 0, f"format tag {tag:#06x}: asfinfo exit {code}: {err}")
        if code != 0:
            continue
        name = json.loads(out)["streams"][0]["codecName"]
        check(name == expected, f"format tag {tag:#06x}: codecName {name!r}, not {expected!r}")

# Protection objects put into a real file's header (no encoder here writes them): listed
# in file order with what they give, and the frames of the file exactly as before.
CONTENT_ENCRYPTION = uuid.UUID("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E").bytes_le
EXTENDED_CONTENT_ENCRYPTION = uuid.UUID("298AE614-2622-4C17-B935-DAE07EE9289C").bytes_le
DIGITAL_SIGNATURE = uuid.UUID("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E").bytes_le


def asf_object(guid, content):
    return guid + struct.pack("<Q", 24 + len(content)) + content


def counted(text):
    return struct.pack("<I", len(text)) + text


with tempfile.TemporaryDirectory() as scratch:
    data = bytearray(open(source, "rb").read())
    wrm = ('<WRMHEADER version="2.0.0.0"><DATA><CID>c</CID><KID>Rm9vQmFy</KID>'
           '<LAURL>https://licenses.example/wm</LAURL></DATA></WRMHEADER>').encode("utf-16-le")
    added = (asf_object(CONTENT_ENCRYPTION, counted(b"\x01\x02") + counted(b"DRM\0") + counted(b"KEY-17\0")
                        + counted(b"http://licenses.example/get\0"))
             + asf_object(EXTENDED_CONTENT_ENCRYPTION, counted(wrm))
             + asf_object(DIGITAL_SIGNATURE, struct.pack("<II", 2, 4) + b"sign"))
    header_size, count = struct.unpack_from("<QI", data, 16)
    protected = data[:30] + added + data[30:]
    struct.pack_into("<QI", protected, 16, header_size + len(added), count + 3)
    path = os.path.join(scratch, "protected.wmv")
    open(path, "wb").write(protected)
    code, out, err = run_asfinfo(path)
    check(code == 0, f"protected: asfinfo exit {code}: {err}")
    if code == 0:
        shown = json.loads(out)["protection"]
        check(shown == [{"object": "Content Encryption", "keyID": "KEY-17",
                         "licenseURL": "http://licenses.example/get"},
                        {"object": "Extended Content Encryption", "keyID": "Rm9vQmFy",
                         "licenseURL": "https://licenses.example/wm"},
                        {"object": "Digital Signature"}], f"protected: {shown}")
    frames = [subprocess.run(emulator + [asfinfo, "--frames", p], capture_output=True, text=True).stdout
              for p in (source, path)]
    check(frames[0] == frames[1] and frames[0], "protected: the frames differ from the original's")

# The layouts: the header as an indented document, frames as one compact object per line.
wmv = os.path.join(fixtures, "wmv2-wmav2.wmv")
code, out, err = run_asfinfo(wmv)
check(out.startswith('{\n  "fileSize": '), f"header layout: {out[:40]!r}")
lines = subprocess.run(emulator + [asfinfo, "--seek", "0", "--count", "3", wmv], capture_output=True, text=True).stdout
lines = lines.splitlines()
check(len(lines) == 4 and all(line == json.dumps(json.loads(line), separators=(",", ":")) for line in lines),
      f"listing layout: {lines}")

# A missing file and a folder: the path and the system's words, exit 1; --help: usage, exit 0.
for path, errno_value in (("/nonexistent/a.wmv", errno.ENOENT), (fixtures, errno.EISDIR)):
    code, out, err = run_asfinfo(path)
    check((code, err, out) == (1, f"asfinfo: cannot open {path}: {os.strerror(errno_value)}\n", ""),
          f"unreadable {path}: {code} {err!r} {out!r}")
done = subprocess.run(emulator + [asfinfo, "--help"], capture_output=True, text=True)
check(done.returncode == 0 and done.stdout.startswith("usage: asfinfo") and not done.stderr,
      f"--help: {done.returncode} {done.stdout!r} {done.stderr!r}")

# The crafted header: every table, extensions, exclusions and an encrypted stream.
code, out, err = run_asfinfo(crafted)
check(code == 0, f"crafted: asfinfo exit {code}: {err}")
if code == 0:
    info = json.loads(out)
    streams = {s["streamNumber"]: s for s in info["streams"]}
    check(streams[1]["encrypted"] is True and streams[2]["encrypted"] is False, "crafted: encrypted flags")
    check(streams[2]["extension"] == {"streamNumber": 2, "dataBitrate": 256000, "averageTimePerFrame": 400000},
          f"crafted: extension {streams[2]['extension']}")
    check(streams[2]["compression"] == "WMV2" and streams[2]["codecData"] == "01020304", "crafted: video format")
    check(info["title"] is None and info["description"] == "Description", "crafted: content description")
    values = {d["name"]: d["value"] for d in info["contentDescriptors"] + info["metadataDescriptors"]
              + info["libraryDescriptors"]}
    check(values == {"WM/IsVBR": True, "WM/Track": 7, "WM/AlbumTitle": "Album", "AspectRatioX": 1,
                     "IsVBR": True, "WM/Picture": "010203", "WM/Count": 3}, f"crafted: descriptors {values}")
    check([(e["isBitrateExclusion"], e["streamNumbers"]) for e in info["exclusions"]]
          == [(False, [1, 2]), (True, [1, 2])], f"crafted: exclusions {info['exclusions']}")

for f in failures:
    print("FAIL:", f)
print(f"{len(files)} files checked, {len(failures)} failures")
sys.exit(1 if failures else 0)
