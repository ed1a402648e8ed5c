#!/usr/bin/env python3
"""The installed shared library exports exactly the functions that the installed public
headers declare (inline functions aside): nothing internal leaks, nothing declared is missing.
It also exports exactly the functions of the list of exports, each with the library version
that added it: a version of the library's major version, not newer than the project.

usage: exported_symbols.py BUILD NM EXPORTS-LIST PROJECT-VERSION"""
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


def version_tuple(text: str) -> tuple[int, ...] | None:
    match = re.fullmatch(r'(\d+)\.(\d+)\.(\d+)', text)
    return tuple(int(part) for part in match.groups()) if match else None


def listed_functions(path: str, project: tuple[int, ...]) -> tuple[dict[str, str], list[str]]:
    """The list's functions with their versions, and what is wrong with its lines."""
    listed, problems = {}, []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        if not line.strip() or line.startswith('#'):
            continue
        fields = line.split()
        version = version_tuple(fields[1]) if len(fields) == 2 else None
        if version is None:
            problems.append(f'{path}:{number}: not a function and its version: {line!r}')
        elif fields[0] in listed:
            problems.append(f'{path}:{number}: {fields[0]} is listed twice')
        else:
            listed[fields[0]] = fields[1]
            if version > project or version[0] != project[0]:
                problems.append(f'{path}:{number}: {fields[0]} added in {fields[1]}, a version '
                                f'that library {".".join(map(str, project))} cannot have')
    return listed, problems


def main() -> int:
    build, nm, exports_list, project_version = sys.argv[1:5]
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
    listed, problems = listed_functions(exports_list, version_tuple(project_version))
    for problem in problems:
        print(problem)
        ok = False
    for name in sorted(exported - listed.keys()):
        print(f'exported but missing from {exports_list}: {name}')
        ok = False
    for name in sorted(listed.keys() - exported):
        print(f'listed in {exports_list} but not exported: {name}')
        ok = False
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
