"""Checks the repository's Markdown: what scripts/docs-check.sh runs.

    /usr/bin/python3 scripts/docs_check.py links
        every relative link and image of every Markdown file resolves: the
        file or folder exists, and an anchor (#part) names a heading of
        the file as GitHub makes its anchors
    /usr/bin/python3 scripts/docs_check.py blocks BUILD
        every block of the README and docs/ marked runnable runs (sh with
        bash -e, python with /usr/bin/python3), each document's in order in
        one fresh temporary folder holding examples/, with BUILD's programs
        first on PATH and BUILD/python on PYTHONPATH; and every C++ block
        compiles against include/scanlist/ (a block without main is the
        body of main(int argc, char** argv))

A runnable block is a fenced block whose line before is the comment
<!-- docs-check: run --> (CONTRIBUTING.md). Exits 1 on any failure,
naming the file and line.
"""
from __future__ import annotations

import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unicodedata

ROOT = pathlib.Path(__file__).resolve().parent.parent
RUN_MARK = "<!-- docs-check: run -->"
REFERENCE_BEGIN = "<!-- API reference: made by scripts/docs_api.py"
REFERENCE_END = "<!-- end of the API reference -->"
FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*([^`\s]*)")


def markdown_files() -> list[pathlib.Path]:
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "-z", "*.md"],
                            cwd=ROOT, check=True, capture_output=True, text=True).stdout
    return sorted(ROOT / name for name in listed.split("\0") if name and (ROOT / name).is_file())


class Block:
    def __init__(self, language: str, line: int, text: str, runnable: bool, reference: bool):
        self.language, self.line, self.text, self.runnable, self.reference = language, line, text, runnable, reference


def parse(path: pathlib.Path):
    """The lines outside fenced blocks (number, text) and the blocks."""
    prose: list[tuple[int, str]] = []
    blocks: list[Block] = []
    lines = path.read_text(encoding="utf-8").split("\n")
    fence = None
    reference = False
    for number, line in enumerate(lines, 1):
        if fence is None:
            if line.startswith(REFERENCE_BEGIN):
                reference = True
            elif line.startswith(REFERENCE_END):
                reference = False
            opened = FENCE.match(line)
            if opened:
                before = lines[number - 2].strip() if number >= 2 else ""
                fence = (opened.group(2), opened.group(3).lower(), number, before == RUN_MARK, [])
            else:
                prose.append((number, line))
        elif line.strip().startswith(fence[0]) and not line.strip().strip(fence[0][0]):
            blocks.append(Block(fence[1], fence[2], "\n".join(fence[4]) + "\n", fence[3], reference))
            fence = None
        else:
            fence[4].append(line)
    if fence is not None:
        raise SystemExit(f"{path}:{fence[2]}: a block that is never closed")
    return prose, blocks


# --- Links and anchors -----------------------------------------------------

def inline_text(heading: str) -> str:
    """A heading's text as GitHub renders it: code spans, emphasis and links undone."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"<[^>]+>", "", text)
    return text.replace("`", "").replace("*", "")


def slug(text: str) -> str:
    """GitHub's anchor of a heading: lower case, letters, digits, '_', '-' and
    spaces kept (spaces become '-'), everything else dropped."""
    kept = []
    for c in inline_text(text).strip().lower():
        category = unicodedata.category(c)
        if c in " -_" or category[0] in "LMN":
            kept.append("-" if c == " " else c)
    return "".join(kept)


def anchors(path: pathlib.Path, cache: dict) -> set[str]:
    if path not in cache:
        seen: dict[str, int] = {}
        found = set()
        for _, line in parse(path)[0]:
            heading = re.match(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
            if not heading:
                continue
            base = slug(heading.group(1))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        for _, line in parse(path)[0]:  # explicit anchors: <a id="..."> / name
            found.update(re.findall(r"<a\s+(?:id|name)=\"([^\"]+)\"", line))
        cache[path] = found
    return cache[path]


LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")


def check_links(files: list[pathlib.Path], root: pathlib.Path = ROOT) -> list[str]:
    problems = []
    cache: dict = {}
    for path in files:
        for number, line in parse(path)[0]:
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # a URL: not checked here
                where = f"{path.relative_to(root)}:{number}"
                file_part, _, anchor = target.partition("#")
                linked = (path.parent / file_part).resolve() if file_part else path
                if not linked.exists():
                    problems.append(f"{where}: {target}: no such file")
                    continue
                if root not in linked.parents and linked != root:
                    problems.append(f"{where}: {target}: outside the repository")
                    continue
                if anchor:
                    if linked.suffix.lower() != ".md":
                        problems.append(f"{where}: {target}: an anchor into a file that is no Markdown")
                    elif anchor not in anchors(linked, cache):
                        problems.append(f"{where}: {target}: no heading makes the anchor #{anchor}")
    return problems


# --- Runnable blocks and C++ ----------------------------------------------

def documents() -> list[pathlib.Path]:
    return [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))


CPP_PRELUDE = """#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <scanlist/scanlist.h>

"""


def compile_cpp(block: Block, where: str, work: pathlib.Path) -> str | None:
    source = block.text
    if not re.search(r"\bint\s+main\s*\(", source):
        source = "int main(int argc, char** argv) {\n    (void)argc;\n    (void)argv;\n" + source + "    return 0;\n}\n"
    if "#include" not in source:
        source = CPP_PRELUDE + source
    unit = work / "block.cpp"
    unit.write_text(source, encoding="utf-8")
    compiler = os.environ.get("CXX", "c++")
    done = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                           "-I", str(ROOT / "include"), str(unit)], capture_output=True, text=True)
    if done.returncode != 0:
        return f"{where}: the C++ block does not compile:\n{done.stderr}"
    return None


def run_block(block: Block, where: str, folder: pathlib.Path, env: dict) -> str | None:
    if block.language in ("sh", "bash", "shell", "console"):
        command = ["bash", "-euo", "pipefail", "-c", block.text]
    elif block.language in ("python", "py"):
        command = ["/usr/bin/python3", "-c", block.text]
    else:
        return f"{where}: a runnable block of language {block.language!r}: only sh and python run"
    try:
        done = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True, timeout=300)
    except subprocess.TimeoutExpired:
        return f"{where}: the block did not end within 300 s"
    if done.returncode != 0:
        return f"{where}: the block exits {done.returncode}:\n{done.stdout[-2000:]}{done.stderr[-2000:]}"
    return None


def check_blocks(build: pathlib.Path, docs: list[pathlib.Path] | None = None,
                 root: pathlib.Path = ROOT) -> tuple[list[str], int, int]:
    problems = []
    ran = compiled = 0
    env = dict(os.environ)
    env["PATH"] = f"{build}{os.pathsep}{env.get('PATH', '')}"
    env["PYTHONPATH"] = str(build / "python") + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    for programs in ("scanlist", "scanview", "scantool"):
        if not (build / programs).is_file():
            return [f"{build / programs}: not built"], 0, 0
    for path in documents() if docs is None else docs:
        with tempfile.TemporaryDirectory(prefix="docs-check-") as temporary:
            folder = pathlib.Path(temporary)
            (folder / "examples").symlink_to(ROOT / "examples")
            compile_dir = folder / ".cpp"
            compile_dir.mkdir()
            for block in parse(path)[1]:
                where = f"{path.relative_to(root)}:{block.line}"
                problem = None
                if block.language in ("cpp", "c++") and not block.reference:
                    problem = compile_cpp(block, where, compile_dir)
                    compiled += 1
                if block.runnable:
                    problem = problem or run_block(block, where, folder, env)
                    ran += 1
                if problem:
                    problems.append(problem)
    return problems, ran, compiled


def main(argv: list[str]) -> int:
    if argv == ["links"]:
        problems = check_links(markdown_files())
        summary = f"links and anchors of {len(markdown_files())} Markdown files"
    elif len(argv) == 2 and argv[0] == "blocks":
        problems, ran, compiled = check_blocks(pathlib.Path(argv[1]).resolve())
        summary = f"{ran} runnable blocks run, {compiled} C++ blocks compiled"
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    print(f"docs_check: {summary}: {'FAILED' if problems else 'ok'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
