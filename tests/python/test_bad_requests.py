"""The table of bad export requests (tests/requests/bad_requests.txt) through the Python module: each
refused with the problem scantool and the C++ library give, in Python's words (its parameters' names for
scantool's flags), as a ValueError (ScanFileError for a run without a scan), and nothing written.
--from A --to B is start=A, stop=B + 1: a run without a scan is then named as Python's slice."""
import io
import re

import pytest

import scanlist
from conftest import ROOT

TABLE = ROOT / "tests" / "requests" / "bad_requests.txt"
NAMES = {"from": "start", "to": "stop"}
FLAGS = {"points", "skip-zero", "keep-zero", "range-m", "cloud"}


def arguments(text):
    """scantool's arguments split at blanks: "" empty, "a b" with a blank."""
    return [word.replace('"', "") for word in re.findall(r'"[^"]*"|\S+', text)]


def rows():
    for number, line in enumerate(TABLE.read_text().splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        format, args, status, tool, library, python = (cell.strip() for cell in line.split("|"))
        if python == "-":
            continue
        sentence = tool if python == "=" else library if python == "lib" else python
        yield pytest.param(format, arguments(args), sentence, id=f"line{number}")


def value_of(text):
    for kind in (int, float):
        try:
            return kind(text)
        except ValueError:
            pass
    return text


def keywords(args):
    """export()'s keywords and run of scantool's arguments."""
    options = {}
    k = 0
    while k < len(args):
        flag = args[k][2:]
        name = NAMES.get(flag, flag.replace("-", "_"))
        if flag in FLAGS:
            options[name] = True
            k += 1
        else:
            text = args[k + 1]
            options[name] = text if name in ("frame_id", "topic", "compression", "no_return", "frame",
                                             "parent_frame") \
                else [float(x) for x in text.split(",")] if name == "laser_pose" else value_of(text)
            k += 2
    if "stop" in options:
        options["stop"] += 1  # --to counts its scan, stop does not
    return options


def run_words(options, sentence, path):
    """Python's words for a run of --from and --to without a scan: the slice it is."""
    if "no scan" not in sentence:
        return None
    shown = f"[{options.get('start', '')}:{options.get('stop', '')}]"
    return f"{path}: no scan in {shown}: the file holds 300 scans (0 to 299)"


def in_pythons_words(sentence, path):
    words = re.sub(r"--([a-z-]+)", lambda m: NAMES.get(m.group(1), m.group(1).replace("-", "_")), sentence)
    return words.replace("{out}: ", "").replace("{in}", str(path))


@pytest.mark.parametrize("format,args,sentence", list(rows()))
def test_each_bad_request_is_refused_as_scantool_refuses_it(fixtures, tmp_path, format, args, sentence):
    path = fixtures["example"]
    rec = scanlist.open(path)
    target = tmp_path / ("out." + format)
    expected = run_words(keywords(args), sentence, path) or in_pythons_words(sentence, path)
    if "bag" not in scanlist.export_formats():  # a build without libbzip2 (the wheel's)
        if format == "bag" or "bag" in args:
            pytest.skip("this build writes no bag")
        expected = expected.replace(", bag)", ")")
    with pytest.raises(ValueError) as caught:
        rec.export(target, **keywords(args))
    assert str(caught.value) == expected
    into = io.BytesIO()
    with pytest.raises(ValueError) as caught:
        rec.export(into, format, **keywords(args))
    assert str(caught.value) == expected
    assert not list(tmp_path.iterdir()) and into.getvalue() == b""


def test_a_float_holding_a_whole_number_is_taken_where_a_count_is_meant(fixtures, tmp_path):
    rec = scanlist.open(fixtures["example"])
    assert rec.to_pandas(max_range=8191.0).equals(rec.to_pandas(max_range=8191))
    rec.export(tmp_path / "a.csv", max_range=8191.0, decimals=5.0)
    rec.export(tmp_path / "b.csv", max_range=8191, decimals=5)
    assert (tmp_path / "a.csv").read_bytes() == (tmp_path / "b.csv").read_bytes()
    for call in (lambda: rec.to_pandas(decimals=3.7), lambda: rec.export(tmp_path / "c.csv", decimals=3.7),
                 lambda: rec.export(tmp_path / "c.csv", max_range="8191"), lambda: rec.points(max_range=1.5),
                 lambda: rec.export(tmp_path / "c.mcap", topic=5)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(TypeError, match="^decimals is a whole number, not 3.7$"):
        rec.to_pandas(decimals=3.7)
    assert not (tmp_path / "c.csv").exists()


def test_a_listing_of_no_scan_is_refused_as_scantool_list_refuses_it(fixtures):
    path = fixtures["example"]
    rec = scanlist.open(path)
    with pytest.raises(scanlist.ScanFileError) as caught:
        rec.listing("rng", 500, 600)
    assert str(caught.value) == f"{path}: no scan in [500:600]: the file holds 300 scans (0 to 299)"
    with pytest.raises(scanlist.ScanFileError, match=r"no scan in \[5:3\]: the file holds 300 scans"):
        rec.listing("pt", 5, 3)


@pytest.mark.parametrize("format,args,sentence", [row for row in rows() if row.values[0] == "csv"])
def test_to_pandas_refuses_each_bad_csv_request_as_export_does(fixtures, format, args, sentence):
    # Its options are export()'s: the same check, the same words (a run
    # without a scan is an empty frame, no refusal).
    options = keywords(args)
    if run_words(options, sentence, fixtures["example"]) is not None:
        pytest.skip("a run without a scan is an empty frame")
    with pytest.raises(ValueError) as caught:
        scanlist.open(fixtures["example"]).to_pandas(**options)
    assert str(caught.value) == in_pythons_words(sentence, fixtures["example"])
