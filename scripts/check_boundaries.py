#!/usr/bin/python3
"""Checks that each folder of src/ includes only the folders it links.

    check_boundaries.py GRAPH.dot SOURCE_ROOT     (scripts/check-boundaries.sh)
    check_boundaries.py --self-test

GRAPH.dot is `cmake --graphviz` of the build; the folder of each library is
read from the scanlist_folder_library(TARGET FOLDER ...) calls in the
CMake lists under src/. A file of src/F that includes "G/..." (G another
folder of src/) needs a library of F that links a library of G: directly,
not through a third, and PUBLIC (or INTERFACE) where the including file is
a header, since whoever includes that header then includes G too. Every
folder with sources needs a library.

Outside src/, the public library (include/scanlist/) and the bindings
over it (python/src/) include no folder of src/: a binding reaches the
core only through include/scanlist/. Prints each fault as FILE:LINE and
exits 1 when there is one.
"""
import pathlib
import re
import sys

EDGE = re.compile(r'^\s*"\w+" -> "\w+"\s*(?:\[ style = (\w+) \])?\s*// (\S+) -> (\S+)\s*$')
FOLDER_LIBRARY = re.compile(r"scanlist_folder_library\(\s*(\w+)\s+(\w+)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"(\w+)/')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp"}


def read_edges(dot_text):
    """(from, to) -> public: a direct link of the graph, PUBLIC unless dotted."""
    edges = {}
    for line in dot_text.splitlines():
        m = EDGE.match(line)
        if m:
            style, source, target = m.groups()
            public = style != "dotted"  # dotted: PRIVATE; dashed: INTERFACE
            edges[(source, target)] = edges.get((source, target), False) or public
    return edges


def read_folder_libraries(cmake_texts):
    """folder -> the library targets of that folder."""
    libraries = {}
    for text in cmake_texts:
        for target, folder in FOLDER_LIBRARY.findall(text):
            libraries.setdefault(folder, set()).add(target)
    return libraries


def faults(edges, libraries, files):
    """files: (folder, path, is_header, text) of each source under src/."""
    found = []
    folders_with_sources = {folder for folder, _, _, _ in files}
    for folder in sorted(folders_with_sources - set(libraries)):
        found.append(f"src/{folder}: no scanlist_folder_library for this folder")
    for folder, path, is_header, text in files:
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) == folder or m.group(1) not in folders_with_sources:
                continue
            other = m.group(1)
            links = [edges[(a, b)] for a in libraries.get(folder, ()) for b in libraries.get(other, ())
                     if (a, b) in edges]
            if not links:
                found.append(f"{path}:{number}: includes {other}/ but no library of {folder}/ links one of {other}/")
            elif is_header and not any(links):
                found.append(f"{path}:{number}: a header includes {other}/, which {folder}/ links PRIVATE only")
    return found


# The folders whose files include only the public library, never a
# folder of src/.
PUBLIC_ONLY = ("include", "python/src")
def public_only_faults(core_folders, files):
    """files: (path, text) of each source of PUBLIC_ONLY."""
    found = []
    for path, text in files:
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(1) in core_folders:
                found.append(f"{path}:{number}: includes {m.group(1)}/ of src/: only the public library "
                             f"(scanlist/...) is for {path.split('/')[0]}/")
    return found


def public_only_files(root):
    for folder in PUBLIC_ONLY:
        for path in sorted((pathlib.Path(root) / folder).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES:
                yield (str(path.relative_to(root)), path.read_text(encoding="utf-8", errors="replace"))


def source_files(root):
    src = pathlib.Path(root) / "src"
    for path in sorted(src.glob("*/*")):
        if path.suffix in SOURCE_SUFFIXES:
            yield (path.parent.name, str(path.relative_to(root)), path.suffix != ".cpp",
                   path.read_text(encoding="utf-8", errors="replace"))


def self_test():
    dot = "\n".join([
        '    "node1" -> "node2"  // lib_a -> lib_b',
        '    "node1" -> "node3" [ style = dotted ] // lib_a -> lib_c',
        '    "node2" -> "node4"  // lib_b -> lib_d',
    ])
    edges = read_edges(dot)
    libraries = read_folder_libraries(["scanlist_folder_library(lib_a a\n  SOURCES x.cpp)",
                                       "scanlist_folder_library(lib_b b)", "scanlist_folder_library(lib_c c)",
                                       "scanlist_folder_library(lib_d d)"])
    cases = [
        # (what, files, expected number of faults)
        ("declared PUBLIC, from a header", [("a", "a.h", True, '#include "b/b.h"')], 0),
        ("declared PRIVATE, from a source", [("a", "a.cpp", False, '#include "c/c.h"')], 0),
        ("declared PRIVATE, from a header", [("a", "a.h", True, '#include "c/c.h"')], 1),
        ("only through another folder", [("a", "a.cpp", False, '#include "d/d.h"')], 1),
        ("not linked at all", [("b", "b.cpp", False, '#include "a/a.h"')], 1),
        ("its own folder, the system's", [("a", "a.cpp", False, '#include "a/x.h"\n#include <vector>')], 0),
        ("a folder without a library", [("e", "e.cpp", False, "")], 1),
    ]
    core = {"a", "b"}
    public_cases = [
        # (what, files, expected number of faults)
        ("a binding of the public library", [("python/src/x.cpp", '#include "scanlist/scanlist.h"\n#include <vector>')],
         0),
        ("a binding that includes a core folder", [("python/src/x.cpp", '#include "a/a.h"')], 1),
        ("the public header that includes a core folder", [("include/scanlist/s.h", '#include "b/b.h"')], 1),
        ("a folder that is no core folder", [("python/src/x.cpp", '#include "pybind11/numpy.h"')], 0),
    ]
    failed = 0
    for what, files, expected in public_cases:
        got = public_only_faults(core, files)
        if len(got) != expected:
            failed += 1
            print(f"FAIL {what}: {got}")
    for what, files, expected in cases:
        present = {f for f, _, _, _ in files} | {"a", "b", "c", "d"}
        padded = files + [(f, f"{f}.cpp", False, "") for f in sorted(present - {f for f, _, _, _ in files})
                          if f in libraries]
        got = faults(edges, libraries, padded)
        if len(got) != expected:
            failed += 1
            print(f"FAIL {what}: {got}")
    total = len(cases) + len(public_cases)
    print(f"check_boundaries self-test: {total - failed} of {total} cases as expected")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    dot_path, root = argv[1], pathlib.Path(argv[2])
    edges = read_edges(pathlib.Path(dot_path).read_text())
    cmake_texts = [p.read_text() for p in sorted((root / "src").rglob("*")) if
                   p.name == "CMakeLists.txt" or p.suffix == ".cmake"]
    libraries = read_folder_libraries(cmake_texts)
    files = list(source_files(root))
    found = faults(edges, libraries, files)
    found += public_only_faults({folder for folder, _, _, _ in files}, list(public_only_files(root)))
    for fault in found:
        print(fault)
    print(f"check_boundaries: {sum(len(t) for t in libraries.values())} folder libraries, "
          f"{len(found)} faults")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
