#!/usr/bin/env python3
"""asfinfo's tags, chapters and pictures against ffprobe on every ASF fixture.

usage: asf_tags_check.py ASFINFO FIXTURES_DIR
A cross-built asfinfo runs through the program named by VX7_EMULATOR.

ffprobe is the oracle, with the differences that are ours by design:
- items of the Metadata Objects that belong to one stream (ffprobe shows them as the
  file's) are not tags of the file;
- a QWORD is given whole (ffprobe keeps only part of it);
- WM/Year, the 0-based WM/Track and WM/ToolName also give date, track (+1) and encoder
  when the file has none of these itself;
- the last chapter ends at the Play Duration less the preroll (ffprobe ends it at the
  longest stream).
"""
import hashlib
import json
import os
import subprocess
import sys

asfinfo, fixtures = sys.argv[1], sys.argv[2]
emulator = [os.environ["VX7_EMULATOR"]] if os.environ.get("VX7_EMULATOR") else []
failures = []
DERIVED = {"date": ("wm/year", 0), "track": ("wm/track", 1), "encoder": ("wm/toolname", 0)}
MAGIC = {"image/jpeg": b"\xff\xd8\xff", "image/png": b"\x89PNG\r\n\x1a\n"}


def check(condition, message):
    if not condition:
        failures.append(message)


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_format", "-show_chapters", "-show_streams",
                          "-show_entries", "packet=stream_index,size,data_hash", "-show_data_hash", "MD5",
                          "-of", "json", path], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def compare_tags(name, info, probe):
    ours = {k.lower(): v for k, v in info["tags"].items()}
    theirs = {k.lower(): v for k, v in probe["format"].get("tags", {}).items()}
    check(len(ours) == len(info["tags"]), f"{name}: tag names repeat without regard to case: {info['tags']}")
    descriptors = info["contentDescriptors"] + info["metadataDescriptors"] + info["libraryDescriptors"]
    file_wide = {d["name"].lower() for d in descriptors if d["streamNumber"] == 0}
    for d in descriptors:
        key = d["name"].lower()
        if d["streamNumber"] != 0 and key not in file_wide:
            check(key not in ours, f"{name}: {d['name']} of stream {d['streamNumber']} shown as the file's")
            theirs.pop(key, None)
        if d["dataType"] == 4:  # QWORD
            check(ours.get(key) == str(d["value"]), f"{name}: {d['name']} {ours.get(key)!r}, stored {d['value']}")
            theirs.pop(key, None)
            ours.pop(key, None)
    for common, (source, plus) in DERIVED.items():
        if common in ours and common not in theirs and source in ours:
            expected = str(int(ours[source]) + plus) if plus else ours[source]
            check(ours.pop(common) == expected, f"{name}: {common} not made from {source}: {info['tags']}")
    for key in sorted(set(ours) | set(theirs)):
        check(ours.get(key) == theirs.get(key), f"{name}: tag {key}: ours {ours.get(key)!r}, ffprobe {theirs.get(key)!r}")


def compare_chapters(name, info, probe):
    ours, theirs = info["chapters"], probe.get("chapters", [])
    check(len(ours) == len(theirs), f"{name}: {len(ours)} chapters, ffprobe {len(theirs)}")
    if len(ours) != len(theirs):
        return
    # The last in time ends at the Play Duration; the others where the next begins.
    last = max(range(len(ours)), key=lambda i: (ours[i]["start"], i)) if ours else None
    for i, (mine, other) in enumerate(zip(ours, theirs)):
        where = f"{name} chapter {i}"
        check(abs(mine["start"] - float(other["start_time"]) * 1000) <= 1,
              f"{where}: start {mine['start']}, ffprobe {other['start_time']}")
        if i == last:
            check(mine["end"] == max(mine["start"], info["playDuration"] // 10000),
                  f"{where}: end {mine['end']}, play duration {info['playDuration']}")
        else:
            check(abs(mine["end"] - float(other["end_time"]) * 1000) <= 1,
                  f"{where}: end {mine['end']}, ffprobe {other['end_time']}")
        check(mine["title"] == other.get("tags", {}).get("title", ""),
              f"{where}: title {mine['title']!r}, ffprobe {other.get('tags')}")


def compare_pictures(name, path, info, probe):
    attached = [s["index"] for s in probe["streams"] if s.get("disposition", {}).get("attached_pic")]
    packets = {p["stream_index"]: p for p in probe.get("packets", []) if p["stream_index"] in attached}
    theirs = [(int(packets[i]["size"]), packets[i]["data_hash"]) for i in attached if i in packets]
    data = open(path, "rb").read()
    ours = [(p["size"], "MD5:" + hashlib.md5(data[p["offset"]:p["offset"] + p["size"]]).hexdigest())
            for p in info["pictures"]]
    check(ours == theirs, f"{name}: pictures (size, bytes) {ours}, ffprobe {theirs}")
    for p in info["pictures"]:
        magic = MAGIC.get(p["mime"], b"")
        check(data[p["offset"]:p["offset"] + len(magic)] == magic, f"{name}: {p} does not lead to its image")


folders = [os.path.join(fixtures, "asf-tags"), os.path.join(fixtures, "asf")]
files = sorted(os.path.join(folder, f) for folder in folders for f in os.listdir(folder)
               if f.endswith((".wmv", ".wma", ".asf")))
check(sum("asf-tags" in f for f in files) >= 6, f"expected the tagged fixtures in {folders[0]}")
seen = {"tags": 0, "chapters": 0, "pictures": 0}
for path in files:
    name = os.path.relpath(path, fixtures)
    done = subprocess.run(emulator + [asfinfo, path], capture_output=True, text=True)
    check(done.returncode == 0, f"{name}: asfinfo exit {done.returncode}: {done.stderr}")
    if done.returncode != 0:
        continue
    info, probe = json.loads(done.stdout), ffprobe(path)
    for what in seen:
        seen[what] += bool(info[what])
    compare_tags(name, info, probe)
    compare_chapters(name, info, probe)
    compare_pictures(name, path, info, probe)
check(seen["chapters"] >= 3 and seen["pictures"] >= 1 and seen["tags"] >= 8, f"too little was compared: {seen}")

for f in failures:
    print("FAIL:", f)
print(f"{len(files)} files checked ({seen}), {len(failures)} failures")
sys.exit(1 if failures else 0)
