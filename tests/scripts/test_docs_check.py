"""The docs check (scripts/docs_check.py) on small Markdown trees of its
own: GitHub's anchors, links that resolve and links that do not, and
marked blocks that run, fail or do not compile."""
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import docs_check  # noqa: E402


@pytest.mark.parametrize("heading, anchor", [
    ("Inputs: standard input, pipes, many files", "inputs-standard-input-pipes-many-files"),
    ("ROS 1 bags", "ros-1-bags"),
    ("`scanlist.open(source, *, mmap=False)`", "scanlistopensource--mmapfalse"),
    ("type `compression_method`", "type-compression_method"),
    ("The [guide](GUIDE.md) *here*", "the-guide-here"),
    ("Größe — π", "größe--π"),
])
def test_anchors_follow_github(heading, anchor):
    assert docs_check.slug(heading) == anchor


def write(folder, name, text):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return path


def test_links_resolve_or_are_named(tmp_path):
    write(tmp_path, "docs/other.md", "# Other\n\n## Part\n\n## Part\n")
    write(tmp_path, "docs/pic.png", "")
    main = write(tmp_path, "README.md", "\n".join([
        "# Top", "",
        "[a](docs/other.md) [b](docs/other.md#part-1) ![c](docs/pic.png) [d](#top) [e](https://x.invalid/#no)",
        "`[in code](missing.md)`", "", "```", "[in a block](missing.md)", "```", "",
        "[f](docs/other.md#part-2) [g](docs/gone.md) [h](#nothing) [i](docs/pic.png#x)", ""]))
    problems = docs_check.check_links([main], tmp_path)
    assert problems == [
        "README.md:10: docs/other.md#part-2: no heading makes the anchor #part-2",
        "README.md:10: docs/gone.md: no such file",
        "README.md:10: #nothing: no heading makes the anchor #nothing",
        "README.md:10: docs/pic.png#x: an anchor into a file that is no Markdown",
    ]


def test_marked_blocks_run_and_cpp_blocks_compile(tmp_path):
    build = tmp_path / "build"
    for program in ("scanlist", "scanview", "scantool"):
        write(build, program, "#!/bin/sh\necho \"$0 ran\"\n").chmod(0o755)
    doc = write(tmp_path, "doc.md", "\n".join([
        "<!-- docs-check: run -->", "```sh", "scantool > made.txt", "test -d examples", "```", "",
        "<!-- docs-check: run -->", "```python", "print(open('made.txt').read())", "```", "",
        "```sh", "false  # not marked: not run", "```", "",
        "<!-- docs-check: run -->", "```sh", "exit 3", "```", "",
        "```cpp", "scanlist::api::recording scans;", "return scans.loaded() ? 0 : 1;", "```", "",
        "```cpp", "int x = not_declared;", "```", ""]))
    problems, ran, compiled = docs_check.check_blocks(build, [doc], tmp_path)
    assert (ran, compiled) == (3, 2)
    assert len(problems) == 2
    assert problems[0].startswith("doc.md:17: the block exits 3")
    assert problems[1].startswith("doc.md:26: the C++ block does not compile")


def test_the_references_name_every_public_name():
    """Every name of scanlist.__all__ and scanlist.dask.__all__, and every
    function of include/scanlist/*.h, has its entry in the reference."""
    import ast
    import docs_api
    python = (ROOT / "docs" / "python.md").read_text(encoding="utf-8")
    for module, prefix in (("__init__.py", "scanlist."), ("dask.py", "scanlist.dask.")):
        tree = ast.parse((ROOT / "python" / "scanlist" / module).read_text(encoding="utf-8"))
        for name in docs_api._all_of(tree):
            assert f"`{prefix}{name}(" in python or f"`class {prefix}{name}" in python, name
    cpp = (ROOT / "docs" / "cpp.md").read_text(encoding="utf-8")
    functions = docs_api.cpp_functions()
    assert "recording::write_export" in functions and "format_descriptions" in functions
    for name in functions:
        assert f"`{name}`" in cpp, name
