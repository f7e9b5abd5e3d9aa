"""The API references of docs/python.md and docs/cpp.md, made from the
package's docstrings and the public headers' comments.

    /usr/bin/python3 scripts/docs_api.py          rewrites both references
    /usr/bin/python3 scripts/docs_api.py --check  exits 1 where one is stale

Each reference sits between the two marker comments below in its
document; the text around them is the document's own. Reads the sources
alone (ast, text): nothing is imported or built.
"""
from __future__ import annotations

import ast
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BEGIN = "<!-- API reference: made by scripts/docs_api.py from {}; do not edit -->"
END = "<!-- end of the API reference -->"


# --- Python: scanlist.__all__ and scanlist.dask.__all__ --------------------

def _module(path: pathlib.Path) -> ast.Module:
    return ast.parse(path.read_text(encoding="utf-8"))


def _all_of(module: ast.Module) -> list[str]:
    for node in module.body:
        if isinstance(node, ast.Assign) and any(getattr(t, "id", "") == "__all__" for t in node.targets):
            return [ast.literal_eval(e) for e in node.value.elts]
    raise SystemExit("no __all__")


def _definitions(*modules: ast.Module) -> dict[str, ast.AST]:
    found = {}
    for module in modules:
        for node in module.body:
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                found.setdefault(node.name, node)
    return found


def _signature(node: ast.FunctionDef, drop_self: bool) -> str:
    args = node.args
    if drop_self and args.args and args.args[0].arg in ("self", "cls"):
        args = ast.arguments(posonlyargs=args.posonlyargs, args=args.args[1:], vararg=args.vararg,
                             kwonlyargs=args.kwonlyargs, kw_defaults=args.kw_defaults,
                             kwarg=args.kwarg, defaults=args.defaults)
    text = f"{node.name}({ast.unparse(args)})"
    if node.returns is not None:
        text += f" -> {ast.unparse(node.returns)}"
    return text


def _doc(node: ast.AST, name: str) -> str:
    text = ast.get_docstring(node)
    if not text:
        raise SystemExit(f"docs_api.py: {name} has no docstring")
    return text


def _function(out: list[str], prefix: str, node: ast.FunctionDef, member: bool) -> None:
    is_property = any(ast.unparse(d) == "property" for d in node.decorator_list)
    title = f"{prefix}{node.name}" if is_property else f"{prefix}{_signature(node, member)}"
    out += [f"#### `{title}`" if member else f"### `{title}`", "", _doc(node, prefix + node.name), ""]


def _class(out: list[str], prefix: str, node: ast.ClassDef, stub: ast.ClassDef | None) -> None:
    bases = ", ".join(ast.unparse(b) for b in node.bases)
    out += [f"### `class {prefix}{node.name}({bases})`" if bases else f"### `class {prefix}{node.name}`", ""]
    doc = ast.get_docstring(node)
    if doc:
        out += [doc, ""]
    fields = [ast.unparse(s) for s in (stub or node).body if isinstance(s, ast.AnnAssign)]
    if fields:
        out += ["Attributes: " + ", ".join(f"`{f}`" for f in fields) + ".", ""]
    elif not doc:
        raise SystemExit(f"docs_api.py: {prefix}{node.name} has neither a docstring nor attributes")
    for member in node.body:
        if isinstance(member, ast.FunctionDef) and not member.name.startswith("_"):
            _function(out, "", member, True)


def python_reference() -> str:
    package = ROOT / "python" / "scanlist"
    init, dask = _module(package / "__init__.py"), _module(package / "dask.py")
    # The package's private modules define what __init__ imports from them.
    private = [_module(p) for p in sorted(package.glob("_*.py")) if p.name != "__init__.py"]
    core_stub = _module(package / "_core.pyi")
    stubs = {n.name: n for n in core_stub.body if isinstance(n, ast.ClassDef)}
    out = ["## Reference", "", "### `scanlist`", ""]
    for title, names, defined in (("scanlist", _all_of(init), _definitions(init, *private)),
                                  ("scanlist.dask", _all_of(dask), _definitions(dask))):
        if title != "scanlist":
            out += [f"### `{title}`", ""]
        for name in names:
            node = defined.get(name)
            if node is None and name in stubs:  # made in the compiled module: its stub
                _class(out, f"{title}.", ast.ClassDef(name=name, bases=stubs[name].bases, keywords=[],
                                                       body=[], decorator_list=[]), stubs[name])
            elif isinstance(node, ast.ClassDef):
                _class(out, f"{title}.", node, None)
            elif isinstance(node, ast.FunctionDef):
                _function(out, f"{title}.", node, False)
            else:
                raise SystemExit(f"docs_api.py: {title}.{name} is not found")
    return "\n".join(out).rstrip() + "\n"


# --- C++: every declaration of include/scanlist/*.h with its comment -------

def _blocks(lines: list[str]):
    """(comment, declaration lines, indent) for each declaration, in order."""
    comment: list[str] = []
    i = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if stripped.startswith("//"):
            comment.append(stripped[2:].strip())
            i += 1
            continue
        if not stripped or stripped.startswith(("#", "namespace ", "}", "public:", "private:")):
            comment = []
            i += 1
            continue
        start = i
        depth = 0
        while True:
            depth += lines[i].count("{") - lines[i].count("}")
            end = lines[i].split("//")[0].rstrip()
            i += 1
            if depth <= 0 and (end.endswith(";") or end.endswith("}")) or (depth == 1 and stripped.startswith("class ")):
                break
        yield comment, lines[start:i], len(line) - len(line.lstrip())
        comment = []


def _header_entries(path: pathlib.Path):
    lines = path.read_text(encoding="utf-8").split("\n")
    body = lines[next(i for i, l in enumerate(lines) if l.startswith("namespace ")):]
    scope = ""
    for comment, decl, indent in _blocks(body):
        first = decl[0].strip()
        if first.startswith("class "):
            scope = first.split()[1] + "::"
            continue
        if indent == 0:
            scope = ""
        if first.startswith(("friend ", "struct state;", "std::unique_ptr<state>")) or "= delete" in first \
                or "operator=" in first or re.match(r"(~?recording)\(", first) or first.startswith("explicit operator"):
            continue
        kind = re.match(r"(struct|enum class|enum|using)\s+(\w+)", first)
        if kind:
            yield "type", scope + kind.group(2), comment, decl
            continue
        name = re.search(r"(\w+)\(", first)
        if name is None:
            raise SystemExit(f"docs_api.py: {path.name}: cannot read {first!r}")
        yield "function", scope + name.group(1), comment, decl


def cpp_headers() -> list[pathlib.Path]:
    # scanlist.h first: it includes the others.
    return sorted((ROOT / "include" / "scanlist").glob("*.h"), key=lambda h: (h.name != "scanlist.h", h.name))


def cpp_functions() -> list[str]:
    return [name for h in cpp_headers() for kind, name, _, _ in _header_entries(h) if kind == "function"]


def cpp_reference() -> str:
    out = ["## Reference", ""]
    for header in cpp_headers():
        out += [f"### `<scanlist/{header.name}>`", ""]
        entries = list(_header_entries(header))
        k = 0
        while k < len(entries):
            kind, name, comment, decl = entries[k]
            group = [entries[k]]
            # Declarations under one comment are one entry (the overloads).
            while k + 1 < len(entries) and not entries[k + 1][2] and entries[k + 1][0] == kind == "function":
                k += 1
                group.append(entries[k])
            k += 1
            names = list(dict.fromkeys(g[1] for g in group))
            title = ", ".join(f"`{n}`" for n in names)
            out += [f"#### {'' if kind == 'function' else 'type '}{title}", ""]
            code = [line for g in group for line in g[3]]
            indent = min(len(l) - len(l.lstrip()) for l in code if l.strip())
            out += ["```cpp"] + [l[indent:] for l in code] + ["```", ""]
            if comment:
                out += [" ".join(comment), ""]
    return "\n".join(out).rstrip() + "\n"


# --- The documents ---------------------------------------------------------

DOCUMENTS = (("docs/python.md", "python/scanlist", python_reference),
             ("docs/cpp.md", "include/scanlist", cpp_reference))


def replaced(text: str, source: str, reference: str, doc: str) -> str:
    begin = BEGIN.format(source)
    if text.count(begin) != 1 or text.count(END) != 1:
        raise SystemExit(f"docs_api.py: {doc} needs one line {begin!r} and one {END!r}")
    head, rest = text.split(begin)
    _, tail = rest.split(END)
    return f"{head}{begin}\n\n{reference}\n{END}{tail}"


def main() -> int:
    check = sys.argv[1:] == ["--check"]
    stale = []
    for doc, source, make in DOCUMENTS:
        path = ROOT / doc
        text = path.read_text(encoding="utf-8")
        new = replaced(text, source, make(), doc)
        if new != text:
            if check:
                stale.append(doc)
            else:
                path.write_text(new, encoding="utf-8")
    for doc in stale:
        print(f"{doc}: its API reference is not the sources' (run /usr/bin/python3 scripts/docs_api.py)")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
