#!/usr/bin/python3
"""Writes deb-src entries for the Debian archives a machine's apt lists.

    apt_sources.py ETC_APT OUT.sources

ETC_APT is the folder of apt's sources (/etc/apt): its sources.list and
sources.list.d/*.list in the one-line format and sources.list.d/*.sources
in the deb822 format, as apt reads them (other names, such as
"x.list.disabled", are not read). OUT.sources gets one deb822 stanza of
Types: deb-src per archive and suite that a deb or deb-src entry names,
with the union of their components and their options (Signed-By and the
rest). Written for an apt state of the build tree's own
(scripts/apt-state.sh): nothing of the machine's is changed.

An archive listed in both formats, or twice, gets one stanza: apt refuses
two entries of one archive and suite whose options differ ("Conflicting
values set for option Signed-By"), so where one names a key and another
none, the key is kept. Exits 1 when no entry is found.
"""
import pathlib
import sys

# The one-line format's option names and the deb822 fields they stand for.
FIELDS = {
    "arch": "Architectures", "arch+": "Architectures-Add", "arch-": "Architectures-Remove",
    "lang": "Languages", "lang+": "Languages-Add", "lang-": "Languages-Remove",
    "target": "Targets", "target+": "Targets-Add", "target-": "Targets-Remove",
    "trusted": "Trusted", "signed-by": "Signed-By", "check-valid-until": "Check-Valid-Until",
    "valid-until-min": "Valid-Until-Min", "valid-until-max": "Valid-Until-Max",
    "check-date": "Check-Date", "date-max-future": "Date-Max-Future",
    "inrelease-path": "InRelease-Path", "pdiffs": "PDiffs", "by-hash": "By-Hash",
    "snapshot": "Snapshot", "allow-insecure": "Allow-Insecure", "allow-weak": "Allow-Weak",
    "allow-downgrade-to-insecure": "Allow-Downgrade-To-Insecure",
}
# Fields a stanza holds besides its options.
ENTRY_FIELDS = {"types", "uris", "suites", "components", "enabled"}


class Entry:
    """One archive and suite: its components and options (deb822 names)."""

    def __init__(self, uri, suite):
        self.uri, self.suite = uri, suite
        self.components = []
        self.options = {}

    def add(self, components, options):
        self.components += [c for c in components if c not in self.components]
        for name, value in options.items():
            self.options.setdefault(name, value)


def one_line_entries(text):
    """(types, uri, suite, components, options) of each one-line entry."""
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        kind, words = words[0], words[1:]
        options = {}
        if words and words[0].startswith("["):
            # "[ a=1 b=2 ]" or "[a=1 b=2]": the options run to the "]".
            option_words = []
            while words:
                word = words.pop(0)
                option_words.append(word)
                if word.endswith("]"):
                    break
            for option in " ".join(option_words).strip("[] ").split():
                name, _, value = option.partition("=")
                if name.lower() in FIELDS:
                    options[FIELDS[name.lower()]] = value
        if len(words) >= 2:
            yield [kind], words[0], words[1], words[2:], options


def deb822_stanzas(text):
    """The fields of each stanza, names lower-cased, continuations kept."""
    stanza, name = {}, None
    for line in text.splitlines() + [""]:
        if line.startswith("#"):
            continue
        if not line.strip():
            if stanza:
                yield stanza
            stanza, name = {}, None
        elif line[0] in " \t" and name:
            stanza[name][1].append(line)
        else:
            name, _, value = line.partition(":")
            name = name.strip()
            stanza[name.lower()] = (name, [value.strip()])
            name = name.lower()


def deb822_entries(text):
    for stanza in deb822_stanzas(text):
        def words(field):
            return " ".join(stanza.get(field, ("", [""]))[1]).split()
        if [word.lower() for word in words("enabled")[:1]] in (["no"], ["false"]):
            continue
        options = {}
        for key, (name, lines) in stanza.items():
            if key in ENTRY_FIELDS:
                continue
            for known in FIELDS.values():
                if known.lower() == key:
                    name = known
            options[name] = "\n".join(lines)
        for uri in words("uris"):
            for suite in words("suites"):
                yield words("types"), uri, suite, words("components"), options


def derive(etc):
    """The archives of ETC's deb and deb-src entries, in the order listed."""
    etc = pathlib.Path(etc)
    found = []
    files = [etc / "sources.list"] + sorted((etc / "sources.list.d").glob("*.list"))
    sources = [(path, one_line_entries) for path in files if path.is_file()]
    sources += [(path, deb822_entries) for path in sorted((etc / "sources.list.d").glob("*.sources"))
                if path.is_file()]
    entries = {}
    for path, reader in sources:
        for types, uri, suite, components, options in reader(path.read_text(errors="replace")):
            if not {"deb", "deb-src"} & set(types) or uri.startswith("cdrom:"):
                continue
            key = (uri.rstrip("/") + "/", suite)
            if key not in entries:
                entries[key] = Entry(*key)
                found.append(entries[key])
            entries[key].add(components, options)
    return found


def stanza(entry):
    lines = ["Types: deb-src", f"URIs: {entry.uri}", f"Suites: {entry.suite}"]
    if entry.components:
        lines.append("Components: " + " ".join(entry.components))
    for name, value in entry.options.items():
        lines.append(f"{name}: {value}")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    entries = derive(argv[1])
    if not entries:
        print(f"apt_sources: no deb entry in {argv[1]} to take a deb-src entry from", file=sys.stderr)
        return 1
    pathlib.Path(argv[2]).write_text("\n".join(stanza(entry) for entry in entries))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
