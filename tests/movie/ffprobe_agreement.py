#!/usr/bin/env python3
"""movieinfo agrees with ffprobe on every ffmpeg-made movie fixture: tracks, handler types,
codec four-character codes, time scales, durations, sample sizes and offsets, and sample
times and keys. Where ffprobe gives values of its own rather than the container's, the
rule it follows instead is what is compared:
  - it drops a 'ctts' whose offsets reach 2^28 ticks ("CTTS invalid"): pts = dts;
  - for negative composition offsets it lowers every decode time by the most negative one,
    or, where those offsets are in fragments' runs, raises every presentation time by it;
  - it starts a video edit that begins between two frames' times at the next frame's;
  - it marks as discarded the samples that no edit holds (its 'D' flag), except in fragments,
    and leaves out those presented after the last edit.
Fragmented movies (the .ismv among the movie fixtures, and every producer's in the fragments
folder) list their fragments' samples after those of their tables; their header durations
are not compared (the samples' end where the headers say 0 or all ones, 'moov''s own
otherwise), but the document must show its fragments and a duration.
movieinfo --seek lands each track where the sample listing says a seek must land and lists
the samples from there on.
A cross-built movieinfo runs through the program named by VX7_EMULATOR."""
import json
import os
import subprocess
import sys

EMULATOR = [os.environ['VX7_EMULATOR']] if os.environ.get('VX7_EMULATOR') else []
RAW_PCM = {'twos', 'sowt', 'raw ', 'lpcm', 'in24', 'in32', 'fl32', 'fl64'}
HANDLER = {'video': 'vide', 'audio': 'soun'}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def rescale(value, numerator, denominator):
    return (value * numerator + denominator // 2) // denominator


def runs(samples):
    """Contiguous byte ranges (offset, length) covered by a list of (offset, size)."""
    merged = []
    for offset, size in samples:
        if merged and merged[-1][0] + merged[-1][1] == offset:
            merged[-1][1] += size
        else:
            merged.append([offset, size])
    return merged


def shift_of(track, media, movie):
    """The edit list's shift in media ticks, as the container states it."""
    delay = 0
    for edit in track['edits']:
        if edit['mediaTime'] == -1:
            delay += edit['segmentDuration']
            continue
        return edit['mediaTime'] - rescale(delay, media['timeScale'], movie['timeScale'])
    return 0


def compare_times(what, track, media, movie, ours, theirs, ffprobe_warnings, expect, notes):
    """Sample times and keys against ffprobe's packets (theirs: one per sample of ours, or
    for raw PCM one per run of samples, matched by offset)."""
    by_offset = {s['offset']: s for s in ours}
    pairs = [(by_offset.get(int(p['pos'])), p) for p in theirs]
    if any(s is None for s, _ in pairs):
        expect(f'{what} packets start where samples start', True, False)
        return
    expect(f'{what} keys', [s['key'] for s, _ in pairs], ['K' in p['flags'] for _, p in pairs])
    # ffprobe's own moves, each a constant added to both times of every sample.
    moved = 0
    shift = shift_of(track, media, movie)
    first_edit = next((e['mediaTime'] for e in track['edits'] if e['mediaTime'] != -1), None)
    compositions = sorted(s['pts'] + shift for s in ours)
    if media['handlerType'] == 'vide' and first_edit is not None and first_edit not in compositions:
        later = [c for c in compositions if c > first_edit]
        if later:
            moved = later[0] - first_edit
            notes.append(f'{what}: the edit starts between frames; ffprobe starts it {moved} ticks later')
    lowest = min([0] + [s['pts'] - s['dts'] for s in ours])
    lower_dts = raise_pts = 0
    if lowest and all(s['index'] > media['sampleCount'] for s in ours if s['pts'] < s['dts']):
        notes.append(f'{what}: negative composition offsets in fragments; ffprobe raises pts by {-lowest}')
        raise_pts = -lowest
    elif lowest:
        notes.append(f'{what}: negative composition offsets; ffprobe lowers dts by {-lowest}')
        lower_dts = -lowest
    # ffprobe's discard flags follow the edit list where it does: not in fragments, and not
    # where it moved the edit or dropped the composition offsets.
    if any(s['index'] > media['sampleCount'] for s in ours):
        notes.append(f'{what}: fragments; ffprobe discards by rules of its own')
    elif moved or 'CTTS invalid' in ffprobe_warnings:
        notes.append(f'{what}: ffprobe moved the edit or the offsets; its discards follow')
    else:
        expect(f'{what} discarded', [s.get('discard', False) for s, _ in pairs],
               ['D' in p['flags'] for _, p in pairs])
    expect(f'{what} dts', [s['dts'] - lower_dts - moved for s, _ in pairs], [int(p['dts']) for _, p in pairs])
    if 'CTTS invalid' in ffprobe_warnings:
        notes.append(f'{what}: ffprobe dropped the composition offsets (CTTS invalid); its pts are its dts')
        expect(f'{what} pts', [int(p['dts']) for _, p in pairs], [int(p['pts']) for _, p in pairs])
    else:
        expect(f'{what} pts', [s['pts'] + raise_pts - moved for s, _ in pairs], [int(p['pts']) for _, p in pairs])


def check(movieinfo, path, failures, notes):
    name = os.path.basename(path)

    def expect(what, ours, theirs):
        if ours != theirs:
            failures.append(f'{name}: {what}: movieinfo {ours!r}, ffprobe {theirs!r}')

    movie = json.loads(run(*EMULATOR, movieinfo, path))
    lean = json.loads(run(*EMULATOR, movieinfo, '--lean', path))
    probe = json.loads(run('ffprobe', '-v', 'error', '-show_streams', '-of', 'json', path))
    streams = probe['streams']
    expect('track count', len(movie['tracks']), len(streams))
    expect('lean track count', len(lean['tracks']), len(streams))
    listing = subprocess.run(['ffprobe', '-v', 'warning', '-show_entries', 'packet=stream_index,pts,dts,size,pos,flags',
                              '-of', 'json', path], check=True, capture_output=True, text=True)
    packets = json.loads(listing.stdout).get('packets', [])
    samples = [json.loads(line) for line in run(*EMULATOR, movieinfo, '--samples', path).splitlines()]
    fragmented = 'fragments' in movie
    if fragmented:
        fragments = movie['fragments']
        if fragments['count'] < 1 or fragments['duration'] <= 0 or movie['duration'] <= 0:
            failures.append(f'{name}: fragments {fragments}, duration {movie["duration"]}')

    for index, (track, stream) in enumerate(zip(movie['tracks'], streams)):
        media = track['media']
        what = f'track {track["trackID"]}'
        expect(f'{what} handler', media['handlerType'], HANDLER.get(stream['codec_type']))
        data_format = media['sampleDescriptions'][0]['dataFormat']
        expect(f'{what} codec', data_format, stream['codec_tag_string'])
        expect(f'{what} time base', f'1/{media["timeScale"]}', stream['time_base'])
        # tkhd counts in the movie's coarser time scale: one of its ticks is the tolerance.
        tick = -(-media['timeScale'] // movie['timeScale'])
        converted = rescale(track['duration'], media['timeScale'], movie['timeScale'])
        if not fragmented and abs(converted - int(stream['duration_ts'])) > tick:
            expect(f'{what} duration', converted, int(stream['duration_ts']))
        lean_media = lean['tracks'][index]['media']
        expect(f'{what} lean skips sizes', lean_media['sampleSizeCount'], 0)
        expect(f'{what} lean keeps descriptions', lean_media['sampleDescriptions'], media['sampleDescriptions'])
        expect(f'{what} lean keeps chunks', lean_media['chunkCount'], media['chunkCount'])

        track_samples = [s for s in samples if s['track'] == track['trackID']]
        track_packets = [p for p in packets if p['stream_index'] == index]
        ours = [(s['offset'], s['size']) for s in track_samples]
        theirs = [(int(p['pos']), int(p['size'])) for p in track_packets]
        if not theirs:
            failures.append(f'{name}: {what}: ffprobe lists no packets')
        if data_format in RAW_PCM:  # ffprobe merges a chunk's samples into packets of its own
            ours, theirs = runs(ours), runs(theirs)
        listed = set(theirs) if data_format not in RAW_PCM else set()
        left_out = [s for s in track_samples if listed and (s['offset'], s['size']) not in listed]
        if left_out and len(listed) + len(left_out) == len(ours) and \
                all(s.get('discard') and s['pts'] > max(p['pts'] for p in track_samples if p not in left_out)
                    for s in left_out):
            notes.append(f'{name}: {what}: ffprobe leaves out the {len(left_out)} samples after the last edit')
            track_samples = [s for s in track_samples if s not in left_out]
            ours = [(s['offset'], s['size']) for s in track_samples]
        expect(f'{what} samples', ours, theirs)
        if ours == theirs:
            compare_times(f'{name}: {what}', track, media, movie, track_samples, track_packets, listing.stderr,
                          expect, notes)


def check_rejection(movieinfo, folder, failures):
    """A file cut before its moov has nothing to read: exit 1, with the cut as the error (the
    file's size is known), or with --strict the reader's error at the end."""
    import tempfile
    data = open(os.path.join(folder, 'h264_aac_moovlast.mp4'), 'rb').read()
    with tempfile.NamedTemporaryFile(suffix='.mp4') as cut:
        cut.write(data[:len(data) // 2])
        cut.flush()
        for options, error in (([], '(error -4144, '), (['--strict'], '(error -49, ')):
            result = subprocess.run(EMULATOR + [movieinfo] + options + [cut.name], capture_output=True, text=True)
            if result.returncode != 1 or not result.stderr.startswith(f'movieinfo: {cut.name}: ') or \
                    error not in result.stderr or result.stdout:
                failures.append(f'truncated file {options}: exit {result.returncode}, stderr {result.stderr!r}')


def check_cut_files(movieinfo, folder, failures):
    """A file cut after its moov is read whole but for the samples behind the cut: the document
    exits 0, --samples lists every sample before the cut, says where it ends and exits 3. One
    cut inside its moov keeps the tracks before the cut (exit 3, the cut named on stderr);
    --strict rejects it (exit 1)."""
    import tempfile
    path = os.path.join(folder, 'h264_aac_faststart.mp4')
    data = open(path, 'rb').read()
    whole = [json.loads(line) for line in run(*EMULATOR, movieinfo, '--samples', path).splitlines()]
    moov = data.find(b'moov') - 4
    second_trak = data.find(b'trak', data.find(b'trak') + 4) - 4
    end = len(data) * 2 // 3
    with tempfile.NamedTemporaryFile(suffix='.mp4') as cut:
        cut.write(data[:end])
        cut.flush()
        document = subprocess.run(EMULATOR + [movieinfo, cut.name], capture_output=True, text=True)
        if document.returncode != 0 or document.stderr:
            failures.append(f'cut in mdat: exit {document.returncode}, stderr {document.stderr!r}')
        result = subprocess.run(EMULATOR + [movieinfo, '--samples', cut.name], capture_output=True, text=True)
        listed = [json.loads(line) for line in result.stdout.splitlines()]
        before = [s for s in whole if s['offset'] + s['size'] <= end]
        if result.returncode != 3 or 'past the end of the file' not in result.stderr or listed != before:
            failures.append(f'cut in mdat --samples: exit {result.returncode}, stderr {result.stderr!r}, '
                            f'{len(listed)} of {len(before)} samples')
    with tempfile.NamedTemporaryFile(suffix='.mp4') as cut:
        cut.write(data[:second_trak + 40])
        cut.flush()
        result = subprocess.run(EMULATOR + [movieinfo, cut.name], capture_output=True, text=True)
        lines = result.stderr.splitlines()
        tracks = json.loads(result.stdout)['tracks'] if result.stdout else []
        if result.returncode != 3 or len(lines) != 1 or "'moov' ends at byte" not in lines[0] or \
                cut.name not in lines[0] or len(tracks) != 1:
            failures.append(f'cut in moov: exit {result.returncode}, stderr {result.stderr!r}, {len(tracks)} tracks')
        result = subprocess.run(EMULATOR + [movieinfo, '--strict', cut.name], capture_output=True, text=True)
        if result.returncode != 1 or result.stdout:
            failures.append(f'cut in moov --strict: exit {result.returncode}')
    if moov < 0 or second_trak < moov:
        failures.append('cut files: no moov with two tracks')


def check_short_size_table(movieinfo, folder, failures):
    """A track whose 'stsz' counts more samples than it holds sizes for has malformed tables:
    it is listed without samples, stderr names it, the tracks behind it are still listed and
    the exit is 3. With --strict (whose model takes the table from the payload) it is listed
    as far as its sizes go, with a word on standard error, and the exit is 0."""
    import struct
    import tempfile
    path = os.path.join(folder, 'h264_aac_faststart.mp4')
    whole = [json.loads(line) for line in run(*EMULATOR, movieinfo, '--samples', path).splitlines()]
    data = bytearray(open(path, 'rb').read())
    stsz = data.find(b'stsz')
    stsc = data.find(b'stsc')
    count = struct.unpack_from('>I', data, stsz + 12)[0]
    # Two more samples than sizes, and chunks that claim them.
    struct.pack_into('>I', data, stsz + 12, count + 2)
    struct.pack_into('>I', data, stsc + 16, struct.unpack_from('>I', data, stsc + 16)[0] + 2)
    with tempfile.NamedTemporaryFile(suffix='.mp4') as bad:
        bad.write(data)
        bad.flush()
        result = subprocess.run(EMULATOR + [movieinfo, '--samples', bad.name], capture_output=True, text=True)
        strict = subprocess.run(EMULATOR + [movieinfo, '--strict', '--samples', bad.name], capture_output=True,
                                text=True)
    first = whole[0]['track']
    later = [s for s in whole if s['track'] != first]
    listed = [json.loads(line) for line in result.stdout.splitlines()]
    if result.returncode != 3 or 'malformed sample tables in track 1' not in result.stderr or not later or \
            listed != later:
        failures.append(f'short size table: exit {result.returncode}, stderr {result.stderr!r}, '
                        f'{len(listed)} samples listed')
    listed = [json.loads(line) for line in strict.stdout.splitlines()]
    if strict.returncode != 0 or 'sizes for' not in strict.stderr or \
            [s for s in listed if s['track'] != first] != later:
        failures.append(f'short size table --strict: exit {strict.returncode}, stderr {strict.stderr!r}, '
                        f'{len(listed)} samples listed')


def check_layout_and_usage(movieinfo, folder, failures):
    """The movie as an indented document, samples one compact object per line; a missing
    file or a folder named with the system's words (exit 1); --help on standard output."""
    import errno
    path = os.path.join(folder, 'h264_aac_faststart.mp4')
    if not run(*EMULATOR, movieinfo, path).startswith('{\n  "duration": '):
        failures.append('movie layout: not an indented document')
    lines = run(*EMULATOR, movieinfo, '--samples', path).splitlines()
    if not lines or any(line != json.dumps(json.loads(line), separators=(',', ':')) for line in lines):
        failures.append(f'samples layout: {lines[:2]}')
    for bad, code in (('/nonexistent/a.mp4', errno.ENOENT), (folder, errno.EISDIR)):
        result = subprocess.run(EMULATOR + [movieinfo, bad], capture_output=True, text=True)
        expected = f'movieinfo: cannot open {bad}: {os.strerror(code)}\n'
        if (result.returncode, result.stderr, result.stdout) != (1, expected, ''):
            failures.append(f'unreadable {bad}: exit {result.returncode}, stderr {result.stderr!r}')
    for wrong in (['--seek'], ['--seek', 'x'], ['--count', '-1'], ['--lean', '--seek', '0']):
        result = subprocess.run(EMULATOR + [movieinfo] + wrong + [path], capture_output=True, text=True)
        if result.returncode != 2 or result.stdout or not result.stderr.startswith('movieinfo: ') or \
                "see 'movieinfo --help'" not in result.stderr:
            failures.append(f'{" ".join(wrong)}: exit {result.returncode}')
    counted = run(*EMULATOR, movieinfo, '--count', '2', path).splitlines()
    if [json.loads(line) for line in counted] != \
            [s for s in map(json.loads, lines) if s['index'] <= 2]:
        failures.append(f'--count 2: {counted}')
    result = subprocess.run(EMULATOR + [movieinfo, '--help'], capture_output=True, text=True)
    if result.returncode != 0 or not result.stdout.startswith('usage: movieinfo') or result.stderr:
        failures.append(f'--help: exit {result.returncode}, {result.stdout!r}')


def expected_landing(samples, ticks):
    """Where a seek to `ticks` must land: the key presented latest at or before it (the first
    of equals), else the first key; in a track without keys, the same among all samples."""
    pool = [s for s in samples if s['key']] or samples
    before = [s for s in pool if s['pts'] <= ticks]
    if not before:
        return pool[0] if pool else None
    latest = max(s['pts'] for s in before)
    return next(s for s in before if s['pts'] == latest)


def check_seek_listing(movieinfo, path, failures):
    """--seek MS: one line per track with the seek's result, landing and reads, then the
    track's samples from the landing on as the full listing has them; --count N keeps N."""
    name = os.path.basename(path)
    movie = json.loads(run(*EMULATOR, movieinfo, path))
    whole = [json.loads(line) for line in run(*EMULATOR, movieinfo, '--samples', path).splitlines()]
    fragmented = 'fragments' in movie
    last_ms = max([0] + [s['pts'] * 1000 // t['media']['timeScale'] for t in movie['tracks'] if t['media']
                         for s in whole if s['track'] == t['trackID']])
    for ms in (-1000, 0, 500, last_ms // 2, last_ms, 10 ** 12):
        for count in (None, 3):
            args = ['--seek', str(ms)] + (['--count', str(count)] if count else [])
            lines = [json.loads(line) for line in run(*EMULATOR, movieinfo, *args, path).splitlines()]
            heads = [(i, line) for i, line in enumerate(lines) if 'seekTo' in line]
            tracks = [t for t in movie['tracks'] if t['media']]
            what = f'{name} --seek {ms}' + (f' --count {count}' if count else '')
            if [h['track'] for _, h in heads] != [t['trackID'] for t in tracks]:
                failures.append(f'{what}: seek lines for tracks {[h["track"] for _, h in heads]}')
                continue
            for n, (at, head) in enumerate(heads):
                track = tracks[n]
                ticks = ms * track['media']['timeScale'] // 1000
                samples = [s for s in whole if s['track'] == track['trackID']]
                listed = lines[at + 1:heads[n + 1][0] if n + 1 < len(heads) else len(lines)]
                want = expected_landing(samples, ticks)
                if want is None:
                    if head['result'] == 0 or listed:
                        failures.append(f'{what}: track {track["trackID"]} has no samples, seek gave {head}')
                    continue
                if head['result'] != 0 or head['pts'] != want['pts'] or \
                        (head['index'] != want['index'] and not (fragmented and head['index'] == 0)):
                    failures.append(f'{what}: track {track["trackID"]}: {head}, expected index {want["index"]} '
                                    f'pts {want["pts"]}')
                    continue
                if not fragmented and head['reads'] != 0:
                    failures.append(f'{what}: track {track["trackID"]}: a seek in the tables read {head["reads"]}')
                start = next(i for i, s in enumerate(samples) if s['offset'] == want['offset'] and
                             s['pts'] == want['pts'])
                rest = samples[start:start + count] if count else samples[start:]
                strip = [{k: v for k, v in s.items() if k != 'index'} for s in listed]
                if strip != [{k: v for k, v in s.items() if k != 'index'} for s in rest]:
                    failures.append(f'{what}: track {track["trackID"]}: {len(listed)} samples listed from the '
                                    f'landing, {len(rest)} expected')


def main():
    movieinfo, folder = sys.argv[1], os.path.join(sys.argv[2], 'movie')
    fragments = os.path.join(sys.argv[2], 'fragments')
    files = [os.path.join(place, f) for place in (folder, fragments) for f in sorted(os.listdir(place))
             if f.endswith(('.mp4', '.m4a', '.mov', '.ismv'))]
    if not files:
        sys.exit(f'no fixtures in {folder}')
    failures, notes = [], []
    for path in files:
        check(movieinfo, path, failures, notes)
        check_seek_listing(movieinfo, path, failures)
    check_rejection(movieinfo, folder, failures)
    check_cut_files(movieinfo, folder, failures)
    check_short_size_table(movieinfo, folder, failures)
    check_layout_and_usage(movieinfo, folder, failures)
    for note in notes:
        print(note)
    for failure in failures:
        print(failure)
    print(f'{len(files)} files, {len(failures)} disagreements')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
