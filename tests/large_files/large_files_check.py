#!/usr/bin/env python3
"""The tools on files past 4 GiB. Sparse copies of ffmpeg-made fixtures get a gap of more
than 4 GiB inserted: a movie whose moov lies behind a 64-bit 'free' atom, a movie whose
samples (64-bit chunk offsets) and moov both lie behind one, fragmented movies whose
fragments lie behind one (their data placed from each 'moof', or by absolute base data
offsets that move with the gap), and ASF files whose Data Object runs past 4 GiB with the
index behind it. Every output of asfinfo (header, --frames, --seek)
and movieinfo (full, --lean, --samples) on a copy equals the one on its original, except
numbers that grow by exactly the gap (file and object sizes, sample offsets); a sample's
times, duration and key flag (movieinfo --samples) stay as they were.

With --reference ASFINFO MOVIEINFO MEDIAPROBE (another build's tools: the native ones for a
cross build) every output, on the copies and on every fixture, mediaprobe's too, must instead
be byte for byte that of the reference tools (exit 77, skipped, when those are not built).

usage: large_files_check.py ASFINFO MOVIEINFO MEDIAPROBE FIXTURES_DIR
                            [--reference ASFINFO MOVIEINFO MEDIAPROBE]
A cross-built tool runs through the program named by VX7_EMULATOR.
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import uuid

# Not a multiple of 2^32 or of any alignment, so an offset cut to 32 bits shows.
GAP = (1 << 32) + 0x10001
EMULATOR = [os.environ['VX7_EMULATOR']] if os.environ.get('VX7_EMULATOR') else []
ASF_MODES = [[], ['--frames'], ['--seek', '0', '--count', '6'], ['--seek', '20000000', '--count', '6'],
             ['--seek', '1000000000', '--count', '6']]
MOVIE_MODES = [[], ['--lean'], ['--samples']]
MOVIE_CONTAINERS = {b'moov', b'trak', b'mdia', b'minf', b'stbl', b'moof', b'traf', b'mfra'}
ASF_DATA = uuid.UUID('75B22636-668E-11CF-A6D9-00AA0062CE6C').bytes_le
ASF_FILE_PROPERTIES = uuid.UUID('8CABDCA1-A947-11CF-8EE4-00C00C205365').bytes_le
NUMBER = re.compile(rb'-?[0-9]+')


def write_sparse(path, head, gap_header, tail):
    """head, then GAP bytes that start with gap_header and are otherwise a hole, then tail."""
    with open(path, 'wb') as out:
        out.write(head)
        out.write(gap_header)
        out.seek(GAP - len(gap_header), os.SEEK_CUR)
        out.write(tail)


def movie_atoms(data, start=0, end=None):
    """(kind, offset, size) of the atoms in data[start:end]."""
    pos, end = start, len(data) if end is None else end
    while pos + 8 <= end:
        size, kind = struct.unpack_from('>I4s', data, pos)
        if size == 1:
            size = struct.unpack_from('>Q', data, pos + 8)[0]
        yield kind, pos, size
        pos += size


def free_atom():
    return struct.pack('>I4sQ', 1, b'free', GAP)


def movie_gap_before(source, target, kind):
    """Inserts the 'free' atom before the top-level atom `kind`; 64-bit file offsets that
    point behind it move with it: chunk offsets, track fragments' base data offsets and the
    'moof' offsets of 'tfra' entries."""
    data = bytearray(open(source, 'rb').read())
    at = next(offset for k, offset, _ in movie_atoms(data) if k == kind)

    def shift64(place):
        value = struct.unpack_from('>Q', data, place)[0]
        struct.pack_into('>Q', data, place, value + GAP if value >= at else value)

    def shift_offsets(start, end):
        for k, offset, size in movie_atoms(data, start, end):
            version, flags = data[offset + 8], struct.unpack_from('>I', data, offset + 8)[0] & 0xFFFFFF
            if k in MOVIE_CONTAINERS:
                shift_offsets(offset + 8, offset + size)
            elif k == b'co64':
                count = struct.unpack_from('>I', data, offset + 12)[0]
                for i in range(count):
                    shift64(offset + 16 + 8 * i)
            elif k == b'tfhd' and flags & 1:
                shift64(offset + 16)
            elif k == b'tfra':
                assert version == 1, 'tfra entries of 64-bit offsets'
                lengths, count = struct.unpack_from('>II', data, offset + 16)
                entry = 16 + 3 + (lengths >> 4 & 3) + (lengths >> 2 & 3) + (lengths & 3)
                for i in range(count):
                    shift64(offset + 24 + i * entry + 8)

    shift_offsets(0, len(data))
    write_sparse(target, data[:at], free_atom(), data[at:])


def asf_gap_in_data(source, target):
    """Grows the Data Object by the gap behind its last packet (the index follows it), and
    the File Properties' file size with it."""
    data = bytearray(open(source, 'rb').read())
    properties = data.find(ASF_FILE_PROPERTIES)
    struct.pack_into('<Q', data, properties + 40, struct.unpack_from('<Q', data, properties + 40)[0] + GAP)
    pos = 0
    while data[pos:pos + 16] != ASF_DATA:
        pos += struct.unpack_from('<Q', data, pos + 16)[0]
    size = struct.unpack_from('<Q', data, pos + 16)[0]
    struct.pack_into('<Q', data, pos + 16, size + GAP)
    write_sparse(target, data[:pos + size], b'', data[pos + size:])


def run(tool, args, path, emulator=EMULATOR):
    done = subprocess.run(emulator + [tool] + args + [path], capture_output=True)
    return done.returncode, done.stdout, done.stderr


def shifted_by_gap(small, large):
    """Number of numbers that grew by the gap, or None when the outputs differ otherwise."""
    if NUMBER.split(small) != NUMBER.split(large):
        return None
    pairs = list(zip(NUMBER.findall(small), NUMBER.findall(large)))
    if any(int(b) - int(a) not in (0, GAP) for a, b in pairs):
        return None
    return sum(int(b) != int(a) for a, b in pairs)


def main():
    asfinfo, movieinfo, mediaprobe, fixtures = sys.argv[1:5]
    reference = None
    if len(sys.argv) == 9 and sys.argv[5] == '--reference':
        reference = {asfinfo: sys.argv[6], movieinfo: sys.argv[7], mediaprobe: sys.argv[8]}
        missing = [t for t in reference.values() if not os.path.exists(t)]
        if missing:
            print(f'reference tools not built: {missing}')
            sys.exit(77)
    failures = []
    compared = 0
    with tempfile.TemporaryDirectory() as scratch:
        large = []  # (tool, modes, original, copy, which modes must show the gap)

        def movie_copy(name, before, shift_in, folder='movie'):
            copy = os.path.join(scratch, f'gap-{before.decode()}-{name}')
            movie_gap_before(os.path.join(fixtures, folder, name), copy, before)
            large.append((movieinfo, MOVIE_MODES, os.path.join(fixtures, folder, name), copy, shift_in))

        movie_copy('h264_aac_moovlast.mp4', b'moov', [])
        movie_copy('h264_aac_co64.mp4', b'mdat', [['--samples']])
        movie_copy('default_base_moof.mp4', b'moof', [['--samples']], 'fragments')
        movie_copy('keyframe.mp4', b'moof', [['--samples']], 'fragments')
        for name in ('wmv2-wmav2.wmv', 'pk-seek.wmv'):
            source = os.path.join(fixtures, 'asf', name)
            copy = os.path.join(scratch, f'gap-{name}')
            asf_gap_in_data(source, copy)
            large.append((asfinfo, ASF_MODES, source, copy, [[]]))

        runs = [(tool, mode, copy) for tool, modes, _, copy, _ in large for mode in modes]
        # mediaprobe names its file, so its output is compared between builds only.
        runs += [(mediaprobe, [], copy) for _, _, _, copy, _ in large]
        failures += [f'{copy}: not past 4 GiB' for _, _, _, copy, _ in large if os.path.getsize(copy) <= GAP]
        for tool, modes, source, copy, shift_in in [] if reference else large:
            for mode in modes:
                what = f'{os.path.basename(tool)} {" ".join(mode)} {os.path.basename(copy)}'
                small, big = run(tool, mode, source), run(tool, mode, copy)
                if big[0] != 0 or not big[1] or big[0] != small[0] or big[2] != small[2]:
                    failures.append(f'{what}: exit {big[0]} (original {small[0]}), stderr {big[2][-300:]!r}')
                    continue
                shifts = shifted_by_gap(small[1], big[1])
                if shifts is None:
                    failures.append(f'{what}: output differs from the original\'s beyond the gap')
                elif mode in shift_in and shifts == 0:
                    failures.append(f'{what}: no value moved by the gap')
                if tool == movieinfo and mode == ['--samples']:
                    lines = [json.loads(line) for line in big[1].splitlines()]
                    if not lines or any({'dts', 'pts', 'duration', 'key'} - line.keys() for line in lines):
                        failures.append(f'{what}: samples without their times and key flags')
                compared += 1

        if reference:
            for folder, tool, modes, endings in (('asf', asfinfo, ASF_MODES, ('.wmv', '.wma', '.asf')),
                                                 ('asf-live', asfinfo, ASF_MODES, ('.asf',)),
                                                 ('asf-tags', asfinfo, ASF_MODES, ('.wmv', '.wma')),
                                                 ('asf-seek', asfinfo, ASF_MODES, ('.wmv',)),
                                                 ('movie', movieinfo, MOVIE_MODES, ('.mp4', '.m4a', '.mov', '.seed')),
                                                 ('fragments', movieinfo, MOVIE_MODES, ('.mp4', '.ismv')),
                                                 ('probe', mediaprobe, [[]], ('',))):
                for name in sorted(os.listdir(os.path.join(fixtures, folder))):
                    if name.endswith(endings):
                        runs += [(tool, mode, os.path.join(fixtures, folder, name)) for mode in modes]
            for tool, mode, path in runs:
                ours, theirs = run(tool, mode, path), run(reference[tool], mode, path, [])
                if ours != theirs:
                    failures.append(f'{os.path.basename(tool)} {" ".join(mode)} {os.path.basename(path)}: '
                                    f'differs from the reference build (exit {ours[0]} vs {theirs[0]})')
                compared += 1

    for failure in failures:
        print('FAIL:', failure)
    print(f'{compared} outputs compared, {len(failures)} failures')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
