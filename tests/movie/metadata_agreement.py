#!/usr/bin/env python3
"""movieinfo's tags, chapters and pictures agree with ffprobe on every tagged fixture of
scripts/fixtures/make-movie-tags (ffmpeg, AtomicParsley, GStreamer):
  - tags: every tag that ffprobe gives (names compared without regard to case) has the
    same value; the tags that ffprobe does not give are exactly the ones listed below;
  - chapters: the same titles, starts and all ends but the last within 1 ms;
  - pictures: one per attached picture, of its size, whose bytes are the cover's.
ffprobe reads no 3GPP item but the location (it takes a 'cprt' for an empty copyright), so
3GP files are compared with what their producer was given, and their location with ffprobe's. The lean document gives the same tags and the
Nero chapters, no pictures. A cross-built movieinfo runs through VX7_EMULATOR."""
import json
import os
import subprocess
import sys

EMULATOR = [os.environ['VX7_EMULATOR']] if os.environ.get('VX7_EMULATOR') else []
# Format tags of ffprobe's own that are no items of the file's metadata.
CONTAINER_FIELDS = {'major_brand', 'minor_version', 'compatible_brands', 'creation_time'}

# Items that ffprobe leaves out, and what they hold.
EXTRA = {
    'ff-tags.mov': {'description': 'A comment'},  # '\xa9des'
    'ap-tags.m4a': {'tmpo': '120'},
    'gst-tags.m4a': {'description': 'audiotest wave'},
    'gst-tags.mov': {'description': 'audiotest wave'},
}
# The 3GPP items as their producers were given them (dscp is a description, auth an
# author; ffmpeg puts its comment into dscp, GStreamer its composer into auth).
THREE_GPP = {
    'ff-tags.3gp': {'title': 'Tëst Title', 'artist': 'The Artist', 'album': 'The Album', 'track': '3',
                    'genre': 'Rock', 'description': 'A comment', 'copyright': '(c) 2021 Someone', 'date': '2021'},
    'ap-tags.3gp': {'title': 'Tïtre', 'title-eng': 'Title', 'author': 'Auteur', 'artist': 'Performer',
                    'genre': 'Genre', 'description': 'Description', 'copyright': 'Copy', 'album': 'Album',
                    'track': '7', 'date': '2020',
                    # AtomicParsley writes a western longitude a unit short (73.98W as -72.98).
                    'location': '+40.7700-072.9800-3.299988/Bethesda Terrace', 'location_role': 'real',
                    'location_body': 'Earth', 'location_notes': 'Underground'},
    'gst-tags.3gp': {'title': 'GStreamer Tëst', 'description': 'audiotest wave', 'copyright': '(c) GSt',
                     'artist': 'GSt Artist', 'author': 'GSt Composer', 'genre': 'Jazz', 'album': 'GSt Album',
                     'track': '3'},
}
# The covers each file carries, in file order.
COVERS = {
    'ff-tags.mp4': ['cover.jpg'],
    'ff-tags.m4a': ['cover.png'],
    'ap-tags.m4a': ['cover.jpg', 'cover.png'],
}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def seconds_to_ms(text):
    return float(text) * 1000


def check(movieinfo, folder, name, failures):
    path = os.path.join(folder, name)

    def expect(what, ours, theirs):
        if ours != theirs:
            failures.append(f'{name}: {what}: movieinfo {ours!r}, expected {theirs!r}')

    doc = json.loads(run(*EMULATOR, movieinfo, path))
    probe = json.loads(run('ffprobe', '-v', 'error', '-show_format', '-show_chapters', '-show_streams',
                           '-show_entries', 'packet=stream_index,size', '-of', 'json', path))
    ours = {k.lower(): v for k, v in doc['tags'].items()}
    if len(ours) != len(doc['tags']):
        failures.append(f'{name}: a tag name given twice: {sorted(doc["tags"])}')

    if name in THREE_GPP:
        expect('3GPP tags', ours, THREE_GPP[name])
        if 'location' in probe['format'].get('tags', {}):
            expect('3GPP location', ours.get('location'), probe['format']['tags']['location'])
    else:
        theirs = {k.lower(): v for k, v in probe['format'].get('tags', {}).items() if k not in CONTAINER_FIELDS}
        if not theirs:
            failures.append(f'{name}: ffprobe gives no tags')
        for key, value in theirs.items():
            expect(f'tag {key}', ours.get(key), value)
        expect('tags ffprobe does not give', {k: v for k, v in ours.items() if k not in theirs}, EXTRA.get(name, {}))

    chapters = doc['chapters']
    expect('chapter titles', [c['title'] for c in chapters],
           [c.get('tags', {}).get('title', '') for c in probe['chapters']])
    for i, (mine, theirs) in enumerate(zip(chapters, probe['chapters'])):
        if abs(mine['start'] - seconds_to_ms(theirs['start_time'])) > 1:
            expect(f'chapter {i} start', mine['start'], theirs['start_time'])
        if i + 1 < len(chapters) and abs(mine['end'] - seconds_to_ms(theirs['end_time'])) > 1:
            expect(f'chapter {i} end', mine['end'], theirs['end_time'])
    if chapters and chapters[-1]['end'] < chapters[-1]['start']:
        failures.append(f'{name}: the last chapter ends before it begins')

    attached = {s['index'] for s in probe['streams'] if s['disposition'].get('attached_pic')}
    sizes = [int(p['size']) for p in probe.get('packets', []) if p['stream_index'] in attached]
    expect('picture sizes', [p['size'] for p in doc['pictures']], sizes)
    data = open(path, 'rb').read()
    covers = [open(os.path.join(folder, c), 'rb').read() for c in COVERS.get(name, [])]
    expect('picture bytes', [data[p['offset']:p['offset'] + p['size']] == c for p, c in zip(doc['pictures'], covers)],
           [True] * len(covers))
    expect('picture types', [p['mime'] for p in doc['pictures']],
           ['image/png' if c.endswith('.png') else 'image/jpeg' for c in COVERS.get(name, [])])

    # The lean copy keeps every item but the covers; its chapters come from the Nero list,
    # as it keeps no sample tables for the chapter track.
    lean = json.loads(run(*EMULATOR, movieinfo, '--lean', path))
    expect('lean tags', lean['tags'], doc['tags'])
    expect('lean pictures', lean['pictures'], [])
    expect('lean chapter titles', [c['title'] for c in lean['chapters']], [c['title'] for c in chapters])
    for mine, full in zip(lean['chapters'], chapters):
        if abs(mine['start'] - full['start']) > 1:
            expect('lean chapter start', mine['start'], full['start'])


def main():
    movieinfo, folder = sys.argv[1], os.path.join(sys.argv[2], 'movietags')
    files = sorted(f for f in os.listdir(folder) if f.endswith(('.mp4', '.m4a', '.mov', '.3gp')))
    if not files:
        sys.exit(f'no fixtures in {folder}')
    failures = []
    for name in files:
        check(movieinfo, folder, name, failures)
    for failure in failures:
        print(failure)
    print(f'{len(files)} files, {len(failures)} disagreements')
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
