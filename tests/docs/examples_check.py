#!/usr/bin/env python3
"""The example programs of libvx7media-dev, as a user gets them: the build tree installed
into a scratch prefix, each installed example built alone with its compiler and pkg-config,
then run on the fixtures; what it prints must be what the tools read from the same file.

usage: examples_check.py BUILD CC ASFINFO MOVIEINFO MEDIAPROBE FIXTURES_DIR
A cross-built program runs through the program named by VX7_EMULATOR.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

build, cc, asfinfo, movieinfo, mediaprobe, fixtures = sys.argv[1:7]
emulator = [os.environ["VX7_EMULATOR"]] if os.environ.get("VX7_EMULATOR") else []
examples = ["list_samples", "read_tags", "asf_frames", "probe_file", "open_damaged"]
failures = []

prefix = tempfile.mkdtemp()
subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
pc = glob.glob(os.path.join(prefix, "**", "pkgconfig", "vx7media.pc"), recursive=True)[0]
libdir = os.path.dirname(os.path.dirname(pc))
environment = dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc), LD_LIBRARY_PATH=libdir)
flags = subprocess.run(["pkg-config", "--cflags", "--libs", "vx7media"], env=environment, check=True,
                       capture_output=True, text=True).stdout.split()

programs = {}
for name in examples:
    source = os.path.join(prefix, "share", "doc", "libvx7media-dev", "examples", f"{name}.c")
    if not os.path.exists(source):
        failures.append(f"{name}.c is not installed in share/doc/libvx7media-dev/examples")
        continue
    exe = os.path.join(prefix, name)
    done = subprocess.run([cc, "-std=c11", "-Wall", "-Wextra", "-pedantic", "-Werror", "-o", exe, source, *flags],
                          capture_output=True, text=True)
    if done.returncode != 0:
        failures.append(f"{name}.c does not build alone: {done.stderr}")
        continue
    programs[name] = exe


def run(program, *args):
    done = subprocess.run(emulator + [program, *args], capture_output=True, env=environment)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def tool_json_lines(tool, *args):
    return [json.loads(line) for line in run(tool, *args)[1].splitlines()]


def files(folder, *endings):
    return sorted(f for f in glob.glob(os.path.join(fixtures, folder, "*")) if f.endswith(endings))


def compare(name, path, status, out, err, expected):
    if out != expected:
        got, wanted = out.splitlines(), expected.splitlines()
        first = next((i for i, (a, b) in enumerate(zip(got, wanted)) if a != b), min(len(got), len(wanted)))
        failures.append(f"{name} {os.path.basename(path)}: exit {status}, {len(got)} lines for {len(wanted)}; "
                        f"line {first + 1}: {got[first:first + 1]} for {wanted[first:first + 1]} {err.strip()}")


def check_list_samples(program):
    movies = files("movie", ".mp4", ".mov", ".m4a", ".ismv") + files("fragments", ".mp4", ".ismv", ".mov")
    if len(movies) < 10:
        failures.append(f"list_samples: only {len(movies)} movie fixtures")
    for path in movies:
        status, out, err = run(program, path)
        samples = tool_json_lines(movieinfo, "--samples", path)
        expected = "".join(f"track {s['track']} offset {s['offset']} size {s['size']} dts {s['dts']} pts {s['pts']} "
                           f"duration {s['duration']} key {int(s['key'])}\n" for s in samples)
        compare("list_samples", path, status, out, err, expected)
        whole = not run(movieinfo, "--samples", path)[2]
        if (status == 0) != whole:
            failures.append(f"list_samples {os.path.basename(path)}: exit {status}, stderr {err!r}")


def check_read_tags(program):
    tagged = files("movietags", ".mp4", ".m4a", ".mov", ".3gp", ".m4b") + files("asf-tags", ".wmv", ".wma", ".asf")
    if len(tagged) < 5:
        failures.append(f"read_tags: only {len(tagged)} tagged fixtures")
    for path in tagged:
        tool = asfinfo if path.endswith((".wmv", ".wma", ".asf")) else movieinfo
        document = json.loads(run(tool, path)[1])
        expected = "".join(f"tag {k}: {v}\n" for k, v in document["tags"].items())
        expected += "".join(f"chapter {c['start']}-{c['end']} ms: {c['title']}\n" for c in document["chapters"])
        with open(path, "rb") as f:
            data = f.read()
        for p in document["pictures"]:
            head = " ".join(f"{b:02x}" for b in data[p["offset"]:p["offset"] + min(4, p["size"])])
            expected += f"picture {p['mime']}, {p['size']} bytes at {p['offset']}:{' ' if head else ''}{head}\n"
        status, out, err = run(program, path)
        compare("read_tags", path, status, out, err, expected)
        if status != 0:
            failures.append(f"read_tags {os.path.basename(path)}: exit {status}, stderr {err!r}")
    status, out, err = run(program, os.path.join(fixtures, "probe", "flv-vp6.flv"))
    if status != 1 or out or "(error " not in err:
        failures.append(f"read_tags on an FLV file: exit {status}, stderr {err!r}")


def check_asf_frames(program):
    asf = files("asf", ".wmv", ".wma", ".asf") + files("asf-live", ".wmv", ".wma", ".asf")
    if len(asf) < 5:
        failures.append(f"asf_frames: only {len(asf)} ASF fixtures")
    for path in asf:
        header = json.loads(run(asfinfo, path)[1])
        kinds = {1: "audio", 2: "video"}
        expected = (f"packets {header['dataPacketsCount']} of {header['maxDataPacketSize']} bytes, play duration "
                    f"{header['playDuration']}, preroll {header['preroll']} ms\n")
        expected += "".join(f"stream {s['streamNumber']}: {kinds.get(s['mediaKind'], 'other')}"
                            f"{', encrypted' if s['encrypted'] else ''}\n" for s in header["streams"])

        def frames(listing):
            return "".join(f"frame stream {f['stream']} size {f['size']} time {f['time']} key {int(f['key'])}\n"
                           for f in listing)
        expected += frames(tool_json_lines(asfinfo, "--frames", "--count", "10", path))
        target = header["playDuration"] // 2
        seek = tool_json_lines(asfinfo, "--seek", str(target), "--count", "5", path)
        expected += f"seek {target}: result {seek[0]['result']}, landed at {seek[0]['landingTime'] or 0}\n"
        if seek[0]["result"] == 0:
            expected += frames(seek[1:])
        status, out, err = run(program, path)
        compare("asf_frames", path, status, out, err, expected)


def check_probe_file(program):
    names = ["none", "asf", "movie", "flv"]
    probed = files("probe", "")
    if len(probed) < 5:
        failures.append(f"probe_file: only {len(probed)} probe fixtures")
    for path in probed:
        verdict = tool_json_lines(mediaprobe, path)[0]
        expected = (f"playable: {'yes' if verdict['playable'] else 'no'}\ncontainer: {verdict['container']}\n"
                    f"reason: {verdict['reason']}\n")
        if verdict["container"] not in names:
            failures.append(f"mediaprobe {path}: container {verdict['container']}")
        status, out, err = run(program, path)
        compare("probe_file", path, status, out, err, expected)


def check_open_damaged(program):
    damaged = sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "movie", "damaged", "*")))
    movies = damaged + files("movie", ".mp4", ".m4a")[:3]
    if len(damaged) < 3:
        failures.append(f"open_damaged: only {len(damaged)} damaged files")
    for path in movies:
        status, document, _ = run(movieinfo, path)
        if status == 1:
            expected, expected_status = "", 1
        else:
            movie = json.loads(document)
            counts = {}
            for sample in tool_json_lines(movieinfo, "--samples", path):
                counts[sample["track"]] = counts.get(sample["track"], 0) + 1
            expected = ""
            for track in movie["tracks"]:
                damage = ", ".join(track.get("damage", [])) or "none"
                if "media" not in track:
                    expected += f"track {track['trackID']}: no media, damage: {damage}\n"
                else:
                    expected += (f"track {track['trackID']}: {track['media']['handlerType']}, "
                                 f"{counts.get(track['trackID'], 0)} samples, damage: {damage}\n")
            expected += f"movie damage: {', '.join(movie.get('damage', [])) or 'none'}\n"
            expected_status = 3 if movie.get("damage") else 0
        got_status, out, err = run(program, path)
        compare("open_damaged", path, got_status, out, err, expected)
        if got_status != expected_status:
            failures.append(f"open_damaged {os.path.basename(path)}: exit {got_status}, not {expected_status}")


checks = {"list_samples": check_list_samples, "read_tags": check_read_tags, "asf_frames": check_asf_frames,
          "probe_file": check_probe_file, "open_damaged": check_open_damaged}
for name, program in programs.items():
    checks[name](program)
    status, out, err = run(program)
    if status != 2 or not err.startswith("usage: "):
        failures.append(f"{name} without a file: exit {status}, stderr {err!r}")

shutil.rmtree(prefix)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
