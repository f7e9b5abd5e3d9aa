"""The build tree's own apt state (scripts/apt-state.sh, apt_sources.py)
from sample /etc/apt trees in either source format or both, read back by
apt itself: the derived entries must be ones apt accepts, naming each
archive, suite and component once."""
import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
DEB822 = f"""Types: deb
# a comment inside the stanza
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: {KEYRING}

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: {KEYRING}

Types: deb
URIs: http://example.invalid/off
Suites: stable
Components: main
Enabled: no
"""
ONE_LINE = """# the archive
deb http://deb.debian.org/debian bookworm main contrib
deb http://deb.debian.org/debian bookworm-updates main
deb-src http://deb.debian.org/debian bookworm main
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://deb.debian.org/debian-security bookworm-security main
deb cdrom:[Debian GNU/Linux 12]/ bookworm main
"""
EMBEDDED_KEY = """Types: deb deb-src
URIs: http://deb.example.invalid/apt/
Suites: ./
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZXXXXXYJKwYBBAHaRw8BAQdA
 -----END PGP PUBLIC KEY BLOCK-----
"""
ARCHIVE = "http://deb.debian.org/debian"
SECURITY = "http://deb.debian.org/debian-security"

# (name, files of the sample /etc/apt, Sources targets apt sees, stanzas
# naming Signed-By).
CASES = [
    ("deb822", {"sources.list.d/debian.sources": DEB822},
     {(ARCHIVE, "bookworm", "main"), (ARCHIVE, "bookworm-updates", "main"),
      (SECURITY, "bookworm-security", "main")}, 3),
    ("one-line", {"sources.list": ONE_LINE, "sources.list.d/old.list.disabled": "deb http://x.invalid/ a b\n"},
     {(ARCHIVE, "bookworm", "main"), (ARCHIVE, "bookworm", "contrib"), (ARCHIVE, "bookworm-updates", "main"),
      (SECURITY, "bookworm-security", "main")}, 1),
    # The archive in both: one entry without a key, one with, which apt
    # refuses side by side ("Conflicting values set for option Signed-By").
    ("both", {"sources.list": ONE_LINE, "sources.list.d/debian.sources": DEB822},
     {(ARCHIVE, "bookworm", "main"), (ARCHIVE, "bookworm", "contrib"), (ARCHIVE, "bookworm-updates", "main"),
      (SECURITY, "bookworm-security", "main")}, 3),
    ("a flat archive with its key inline", {"sources.list.d/flat.sources": EMBEDDED_KEY},
     {("http://deb.example.invalid/apt", "./", "")}, 1),
]


def make_tree(path, files):
    for name, text in files.items():
        (path / name).parent.mkdir(parents=True, exist_ok=True)
        (path / name).write_text(text)


def apt_state(etc, state, *command):
    script = 'source scripts/apt-state.sh && apt_state "$0" && exec "$@" "${apt_options[@]}"'
    return subprocess.run(["bash", "-c", script, str(state), *command], cwd=ROOT, capture_output=True,
                          text=True, env={"PATH": "/usr/bin:/bin:/usr/sbin:/sbin", "SCANLIST_APT_ETC": str(etc)})


@pytest.mark.skipif(shutil.which("apt-get") is None, reason="apt-get reads the derived sources")
@pytest.mark.parametrize("files,targets,keyed", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_apt_reads_the_derived_sources(tmp_path, files, targets, keyed):
    etc, state = tmp_path / "etc", tmp_path / "state"
    make_tree(etc, files)
    before = {path: path.read_bytes() for path in etc.rglob("*") if path.is_file()}
    # indextargets reads the sources as update would, without the network.
    done = apt_state(etc, state, "apt-get", "indextargets", "--no-release-info",
                     "--format", "$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT)")
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    # A flat archive has no component: apt leaves its field unexpanded.
    lines = done.stdout.replace("$(COMPONENT)", "").splitlines()
    seen = [tuple(line.split(" ")[1:4]) for line in lines]
    assert all(line.startswith("deb-src ") for line in lines)
    assert len(seen) == len(set(seen))
    assert set(seen) == targets
    derived = (state / "sources.list.d" / "deb-src.sources").read_text()
    assert derived.count("\nSigned-By:") == keyed
    assert "BEGIN PGP" not in derived or " mDMEZXXXXXYJKwYBBAHaRw8BAQdA\n" in derived
    assert {path: path.read_bytes() for path in etc.rglob("*") if path.is_file()} == before


def test_no_entry_is_an_error(tmp_path):
    make_tree(tmp_path / "etc", {"sources.list": "# nothing\n", "sources.list.d/x.sources": "Types: deb\nEnabled: no\n"})
    done = apt_state(tmp_path / "etc", tmp_path / "state", "true")
    assert done.returncode == 1
    assert "no deb entry" in done.stderr


def test_the_same_entries_keep_their_indexes(tmp_path):
    etc, state = tmp_path / "etc", tmp_path / "state"
    make_tree(etc, {"sources.list.d/debian.sources": DEB822})
    assert apt_state(etc, state, "true").returncode == 0
    index = state / "lists" / "deb.debian.org_debian_dists_bookworm_InRelease"
    index.write_text("kept")
    assert apt_state(etc, state, "true").returncode == 0
    assert index.exists()
    # Another archive: the old indexes go.
    make_tree(etc, {"sources.list": "deb http://deb.debian.org/debian trixie main\n"})
    assert apt_state(etc, state, "true").returncode == 0
    assert not index.exists()
