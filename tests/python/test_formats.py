"""export_formats(): the format table's names in scantool's order, each with its facts."""
import re

import scanlist
from conftest import program, run, scan_bytes


def test_export_formats_are_scantools_with_their_facts(tmp_path):
    formats = scanlist.export_formats()
    help_text = run(program("scantool"), "export", "--help").stdout.decode()
    listed = re.search(r"--format (\S+)\n", help_text).group(1).split("|")
    # Still plain names; a folder is no file's format, and a module built
    # without libbzip2 (the wheel's) has no bag beside a scantool with one.
    assert formats == [n for n in listed if n != "rosbag2" and (n != "bag" or "bag" in formats)]
    assert all(isinstance(f, str) and isinstance(f, scanlist.ExportFormat) for f in formats)
    source = tmp_path / "in.scan"
    source.write_bytes(scan_bytes(180, 1, 100, [[100] * 181, [0] * 181]))
    recording = scanlist.open(source)
    for f in formats:
        assert f.description and f.extensions == ("." + f,)
        out = tmp_path / ("out" + f.extensions[0])
        recording.export(out)
        # A scan file has no signature: it is the recording again.
        assert any(out.read_bytes().startswith(s) for s in f.signatures) or \
            (not f.signatures and out.read_bytes() == source.read_bytes()), f
        # The options it takes are export()'s keywords; one it does not is refused.
        refused = [o for o in ("points", "range_m", "topic") if o not in f.options]
        for option in refused:
            try:
                recording.export(tmp_path / ("refused" + f.extensions[0]), **{option: True if option != "topic" else "/t"})
            except (ValueError, TypeError):
                pass
            else:
                raise AssertionError(f"{f} took {option}")
    compressed = [f for f in formats if f.compressions]
    for f in compressed:
        assert f.compressions["none"] == (0, 0, 0)
        assert all(low <= standard <= high for low, high, standard in f.compressions.values() if high)
    # The docstring of export() names them all.
    named = scanlist.Recording.export.__doc__.split("format: ")[1].split("\n")[0]
    assert [f for f in re.findall(r"\w+", named) if f in formats] == formats, named
