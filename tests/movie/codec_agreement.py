#!/usr/bin/env python3
"""movieinfo's "codec" of every sample description agrees with ffprobe on the encoders'
files of the protect fixtures: profile, level, bit depth, chroma format, frame size, sample
rate and channels, where ffprobe states them from the same record. Files whose descriptor
was rewritten (HE-AAC over AAC-LC frames) are left out: ffprobe reports the frames'; so are
those with one 'saio' offset per run or with 'seig' groups, which ffprobe does not open.
Every protected entry's codec is its original format's, and its "protection" is shown;
--samples gives the IV and subsample map of every encrypted sample, and the document the
'pssh' boxes.
A cross-built movieinfo runs through the program named by VX7_EMULATOR."""
import json
import os
import subprocess
import sys

EMULATOR = [os.environ['VX7_EMULATOR']] if os.environ.get('VX7_EMULATOR') else []
tool, folder = sys.argv[1], os.path.join(sys.argv[2], 'protect')
REWRITTEN = {'he-aac.m4a', 'he-aac-v2.m4a'}
# ffprobe refuses a 'saio' of several offsets ("not supported"), and reads every 'senc' entry
# with the track's IV size, whatever the sample groups say.
UNREAD = {'cenc-saio-per-chunk.mp4', 'cenc-fragmented-saio-per-run.mp4', 'cenc-fragmented-seig.mp4'}
H264 = {'Constrained Baseline': 66, 'Baseline': 66, 'Main': 77, 'High': 100, 'High 10': 110, 'High 4:2:2': 122,
        'High 4:4:4 Predictive': 244}
HEVC = {'Main': 1, 'Main 10': 2, 'Rext': 4}
AV1 = {'Main': 0, 'High': 1, 'Professional': 2}
AAC = {'LC': 2, 'HE-AAC': 5, 'HE-AACv2': 29, 'Main': 1}
CHROMA = {'420': 1, '422': 2, '444': 3, 'gray': 0}
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def probe(path):
    out = subprocess.run(['ffprobe', '-v', 'error', '-show_streams', '-of', 'json', path], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)['streams']


def expected_profile(stream):
    name, profile = stream['codec_name'], stream.get('profile', 'unknown')
    if name == 'h264':
        return H264.get(profile)
    if name == 'hevc':
        return HEVC.get(profile)
    if name == 'av1':
        return AV1.get(profile)
    if name == 'vp9' and profile.startswith('Profile '):
        return int(profile.split()[1])
    if name == 'aac':
        return AAC.get(profile)
    return None


def pixel_format(stream):
    fmt = stream.get('pix_fmt', '')
    depth = 10 if '10' in fmt else 12 if '12' in fmt else 8
    chroma = next((v for k, v in CHROMA.items() if k in fmt), None)
    return depth, chroma


compared = 0
for name in sorted(os.listdir(folder)):
    if name in REWRITTEN or name in UNREAD:
        continue
    path = os.path.join(folder, name)
    document = json.loads(subprocess.run([*EMULATOR, tool, path], check=True, capture_output=True, text=True).stdout)
    streams = probe(path)
    tracks = document['tracks']
    check(len(tracks) == len(streams), '%s: %d tracks, ffprobe %d streams' % (name, len(tracks), len(streams)))
    for track, stream in zip(tracks, streams):
        description = track['media']['sampleDescriptions'][0]
        codec = description.get('codec')
        what = '%s track %d' % (name, track['trackID'])
        check(codec is not None and codec.get('config') is not None, '%s: no codec %s' % (what, codec))
        if not codec or 'profile' not in codec:
            continue
        compared += 1
        want = expected_profile(stream)
        if want is not None:
            check(codec['profile'] == want, '%s: profile %s, ffprobe %s' % (what, codec['profile'], stream['profile']))
        if stream['codec_type'] == 'video':
            # ffprobe states what it learnt; where it decoded nothing (encrypted samples) it
            # states no pixel format or level.
            depth, chroma = pixel_format(stream)
            if codec['bitDepth'] is not None and stream.get('pix_fmt'):
                check(codec['bitDepth'] == depth, '%s: bit depth %s, ffprobe %s' % (what, codec['bitDepth'], depth))
            if codec['chroma'] is not None and stream.get('pix_fmt'):
                check(codec['chroma'] == chroma, '%s: chroma %s, ffprobe %s' % (what, codec['chroma'], chroma))
            if stream['codec_name'] in ('h264', 'hevc', 'av1') and stream.get('level', -99) != -99:
                check(codec['level'] == stream['level'], '%s: level %s, ffprobe %s' % (what, codec['level'],
                                                                                       stream['level']))
            if 'width' in codec:
                check((codec['width'], codec['height']) == (stream['width'], stream['height']),
                      '%s: %sx%s, ffprobe %sx%s' % (what, codec['width'], codec['height'], stream['width'],
                                                    stream['height']))
        else:
            if 'sampleRate' in codec:
                check(codec['sampleRate'] == int(stream['sample_rate']),
                      '%s: rate %s, ffprobe %s' % (what, codec['sampleRate'], stream['sample_rate']))
            if 'channels' in codec:
                check(codec['channels'] == stream['channels'],
                      '%s: channels %s, ffprobe %s' % (what, codec['channels'], stream['channels']))
            if stream['codec_name'] == 'flac':
                check(codec['bitDepth'] == int(stream['bits_per_raw_sample']), '%s: bits' % what)
        protected = description['dataFormat'] in ('encv', 'enca')
        check(protected == ('protection' in description), '%s: protection %s' % (what, description.get('protection')))
        if protected:
            check(codec['string'].split('.')[0] in (description['protection']['originalFormat'], 'opus', 'flac'),
                  '%s: codec %s of original format %s' % (what, codec['string'],
                                                          description['protection']['originalFormat']))

# --samples: every sample of an encrypted track has its IV and map, a clear one neither; the
# document lists the 'pssh' boxes.
for name, encrypted in (('cenc.mp4', True), ('cenc-fragmented-senc-pssh.mp4', True), ('h264-high-40.mp4', False)):
    path = os.path.join(folder, name)
    lines = subprocess.run([*EMULATOR, tool, '--samples', path], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    check(len(lines) > 0, '%s: no samples' % name)
    for line in lines:
        sample = json.loads(line)
        check(('iv' in sample) == encrypted and ('subsamples' in sample) == encrypted, '%s: %s' % (name, line))
        if encrypted and sample['subsamples']:
            check(sum(c + p for c, p in sample['subsamples']) == sample['size'], '%s: map %s' % (name, line))
document = json.loads(subprocess.run([*EMULATOR, tool, os.path.join(folder, 'cenc-fragmented-senc-pssh.mp4')],
                                     check=True, capture_output=True, text=True).stdout)
check([p['container'] for p in document['pssh']][:2] == ['moov', 'moof'], 'pssh: %s' % document['pssh'])

check(compared >= 20, 'only %d descriptions compared' % compared)
for failure in failures:
    print('FAIL', failure)
sys.exit(1 if failures else 0)
