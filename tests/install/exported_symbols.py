#!/usr/bin/env python3
"""The installed shared library exports exactly the functions that the installed public
headers declare (inline functions aside): nothing internal leaks, nothing declared is missing.

usage: exported_symbols.py BUILD NM"""
import pathlib
import re
import subprocess
import sys
import tempfile


def declared_functions(header: str) -> set[str]:
    text = re.sub(r'/\*.*?\*/|//[^\n]*', ' ', header, flags=re.S)
    # The extern "C" wrapper is the only C++-only text; then no preprocessor lines.
    text = re.sub(r'#ifdef __cplusplus.*?#endif', ' ', text, flags=re.S)
    text = re.sub(r'^\s*#.*$', ' ', text, flags=re.M)
    # Bodies of records, enumerations and inline functions end a statement.
    while True:
        text, count = re.subn(r'\{[^{}]*\}', ';', text)
        if not count:
            break
    names = set()
    for statement in text.split(';'):
        statement = ' '.join(statement.split())
        if not statement or re.match(r'(typedef|static|struct \w+$|enum)\b', statement):
            continue
        if re.search(r'\binline\b', statement):
            continue
        match = re.match(r'[^()]*?\b([A-Za-z_]\w*)\s*\(', statement)
        if match:
            names.add(match.group(1))
    return names


def main() -> int:
    build, nm = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as prefix:
        for component in ('lib', 'dev'):
            subprocess.run(['cmake', '--install', build, '--prefix', prefix, '--component', component],
                           check=True, stdout=subprocess.DEVNULL)
        root = pathlib.Path(prefix)
        libraries = sorted(root.glob('**/libvx7media.so.1'))
        headers = sorted((root / 'include' / 'vx7media').glob('*.h'))
        if len(libraries) != 1 or not headers:
            print(f'installed tree lacks the library or headers: {libraries} {headers}')
            return 1
        declared = set()
        for header in headers:
            declared |= declared_functions(header.read_text())
        listing = subprocess.run([nm, '-D', '--defined-only', str(libraries[0])],
                                 check=True, capture_output=True, text=True).stdout
    exported = {fields[2] for fields in (line.split() for line in listing.splitlines())
                if len(fields) == 3 and fields[1] in 'TtWwDdBbRrVviu'}
    print('exported:', ' '.join(sorted(exported)))
    ok = True
    for name in sorted(exported - declared):
        print(f'exported but not declared in the headers: {name}')
        ok = False
    for name in sorted(declared - exported):
        print(f'declared but not exported: {name}')
        ok = False
    if not declared:
        print('no declarations found')
        ok = False
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
