#!/usr/bin/env python3
"""mediaprobe from outside: one JSON line per file with the probe's verdict, unopenable
files playable with the system's words, paths that are not UTF-8, and the exit codes.
A cross-built mediaprobe runs through the program named by VX7_EMULATOR."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

tool, fixtures = sys.argv[1], os.path.join(sys.argv[2], 'probe')
EMULATOR = [os.environ['VX7_EMULATOR']] if os.environ.get('VX7_EMULATOR') else []
failures = []

def check(condition, what):
    if not condition:
        failures.append(what)

def run(*args):
    return subprocess.run([*EMULATOR, tool, *args], capture_output=True)

expected = {'asf-encrypted.wmv': (False, 'asf'), 'asf-plain.wmv': (True, 'asf'), 'mov-alac.mov': (False, 'movie'),
            'mp4-aac.mp4': (True, 'movie'), 'flv-vp6.flv': (False, 'flv'), 'flv-mp3-h263.flv': (True, 'flv'),
            'empty.mp4': (True, 'none')}
with tempfile.TemporaryDirectory() as scratch:
    odd = os.path.join(scratch.encode(), b'caf\xe9 "\n\xff.flv')
    shutil.copy(os.path.join(fixtures, 'flv-vp6.flv'), odd)
    paths = [os.path.join(fixtures, name).encode() for name in expected]
    paths += [b'/no/such/file.mp4', scratch.encode(), odd]
    result = run(*paths)
    check(result.returncode == 0, 'exit %d for probed files' % result.returncode)
    lines = result.stdout.decode('utf-8').splitlines()
    check(len(lines) == len(paths), 'one line per file: %d lines' % len(lines))
    records = [json.loads(line) for line in lines]
    for record in records:
        check(list(record) == ['path', 'playable', 'container', 'reason', 'reads', 'bytesRead'], 'keys %s' % record)
        check(isinstance(record['playable'], bool), 'playable is a JSON boolean: %s' % record)
    for name, record in zip(expected, records):
        playable, container = expected[name]
        check((record['playable'], record['container']) == (playable, container), '%s: %s' % (name, record))
        size = os.path.getsize(os.path.join(fixtures, name))
        check(1 <= record['reads'] and record['bytesRead'] <= size, '%s reads: %s' % (name, record))
        check(bool(record['reason']) == (not playable), '%s reason: %s' % (name, record))
    missing, folder, oddRecord = records[-3:]
    check(missing['playable'] and missing['reason'] == 'No such file or directory' and missing['reads'] == 0,
          'missing file: %s' % missing)
    check(folder['playable'] and folder['reason'] == 'Is a directory', 'folder: %s' % folder)
    check(oddRecord['path'] == scratch + '/caf\ufffd "\n\ufffd.flv', 'path with bytes that are not UTF-8: %r' %
          oddRecord['path'])
    check(not oddRecord['playable'], 'the oddly named file is still probed: %s' % oddRecord)

check(run().returncode == 2, 'no file is a usage error')
check(run('--frames', 'x').returncode == 2, 'an unknown option is a usage error')
helped = run('--help')
check(helped.returncode == 0 and b'why did this file not open in the player?' in helped.stdout, '--help')

for failure in failures:
    print('FAIL', failure)
sys.exit(1 if failures else 0)
