"""Reads a rosbag2 folder's metadata.yaml as Humble's, Iron's and Jazzy's
rosbag2 read it, and prints what they read as JSON (integers as decimal strings) (for the MCAP reader
test to compare with the storage file).

The rules are rosbag2's own reader's: rosbag2_storage's metadata_io.cpp
(the file, its top key rosbag2_bagfile_information, the newest version
each release reads) and yaml.hpp (which key each version needs, as which
type), and the QoS string as rosbag2_transport's qos.cpp (Humble) and
rosbag2_storage's qos.cpp (Iron, Jazzy) decode it for versions before 9:
a YAML sequence of profiles, each with all nine policies, the policies
as integers, durations {sec, nsec} that fit rmw_time_t's unsigned reads.

  /usr/bin/python3 rosbag2_metadata_check.py DIR
exits 1, saying why, when a release would refuse the folder.
"""
import json
import os
import sys

import yaml

# The newest metadata version each release's reader takes.
NEWEST = {"humble": 5, "iron": 7, "jazzy": 9}
QOS_KEYS = ("history", "depth", "reliability", "durability", "deadline", "lifespan",
            "liveliness", "liveliness_lease_duration", "avoid_ros_namespace_conventions")
U64 = range(0, 2**64)
U32 = range(0, 2**32)


class Refused(Exception):
    pass


def need(node, key, kind, where):
    if not isinstance(node, dict) or key not in node:
        raise Refused(f"{where}: no {key}")
    value = node[key]
    # yaml-cpp's as<uint64_t> takes an integer scalar, never a bool.
    if kind is int and (isinstance(value, bool) or not isinstance(value, int)):
        raise Refused(f"{where}.{key}: {value!r} is no integer")
    if kind is str and not isinstance(value, str):
        raise Refused(f"{where}.{key}: {value!r} is no string")
    if kind is list and not isinstance(value, list):
        raise Refused(f"{where}.{key}: is no sequence")
    return value


def unsigned(node, key, where, width=U64):
    value = need(node, key, int, where)
    if value not in width:
        raise Refused(f"{where}.{key}: {value} out of range")
    return value


def nanoseconds(node, key, field, where):
    return unsigned(need(node, key, dict, where), field, f"{where}.{key}")


def qos_profiles(text, where):
    profiles = yaml.safe_load(text)
    if not isinstance(profiles, list) or not profiles:
        raise Refused(f"{where}: offered_qos_profiles is no sequence of profiles")
    for k, p in enumerate(profiles):
        at = f"{where}.offered_qos_profiles[{k}]"
        for key in ("history", "reliability", "durability", "liveliness"):
            need(p, key, int, at)  # Humble casts an int to the rmw enum
        unsigned(p, "depth", at)
        for key in ("deadline", "lifespan", "liveliness_lease_duration"):
            d = need(p, key, dict, at)
            unsigned(d, "sec", f"{at}.{key}", U32)
            unsigned(d, "nsec", f"{at}.{key}", U32)
        if not isinstance(need(p, "avoid_ros_namespace_conventions", bool, at), bool):
            raise Refused(f"{at}: avoid_ros_namespace_conventions is no bool")
        extra = set(p) - set(QOS_KEYS)
        if extra:
            raise Refused(f"{at}: keys no release knows: {sorted(extra)}")
    return profiles


def read(folder, release):
    with open(os.path.join(folder, "metadata.yaml"), encoding="utf-8") as f:
        root = yaml.safe_load(f)
    info = need(root, "rosbag2_bagfile_information", dict, "metadata.yaml")
    where = "rosbag2_bagfile_information"
    version = need(info, "version", int, where)
    if not 1 <= version <= NEWEST[release]:
        raise Refused(f"version {version}: {release} reads 1 to {NEWEST[release]}")
    if version >= 9:
        raise Refused("version 9 writes QoS as a list; this checker reads strings")
    out = {
        "version": version,
        "storage": need(info, "storage_identifier", str, where),
        "duration": nanoseconds(info, "duration", "nanoseconds", where),
        "start": nanoseconds(info, "starting_time", "nanoseconds_since_epoch", where),
        "messages": unsigned(info, "message_count", where),
        "topics": {},
        "relative_file_paths": need(info, "relative_file_paths", list, where),
    }
    for k, t in enumerate(need(info, "topics_with_message_count", list, where)):
        at = f"{where}.topics_with_message_count[{k}]"
        meta = need(t, "topic_metadata", dict, at)
        topic = {
            "type": need(meta, "type", str, at),
            "serialization_format": need(meta, "serialization_format", str, at),
            "messages": unsigned(t, "message_count", at),
        }
        if version >= 4:
            topic["qos"] = need(meta, "offered_qos_profiles", str, at)
            topic["profiles"] = qos_profiles(topic["qos"], at)
        if version >= 7:
            need(meta, "type_description_hash", str, at)
        out["topics"][need(meta, "name", str, at)] = topic
    for p in out["relative_file_paths"]:
        if not isinstance(p, str):
            raise Refused(f"{where}.relative_file_paths: {p!r} is no string")
    if version >= 3:
        need(info, "compression_format", str, where)
        need(info, "compression_mode", str, where)
    if version >= 5:
        out["files"] = []
        for k, f in enumerate(need(info, "files", list, where)):
            at = f"{where}.files[{k}]"
            out["files"].append({
                "path": need(f, "path", str, at),
                "start": nanoseconds(f, "starting_time", "nanoseconds_since_epoch", at),
                "duration": nanoseconds(f, "duration", "nanoseconds", at),
                "messages": unsigned(f, "message_count", at),
            })
    if version >= 6:
        need(info, "custom_data", dict, where)
    if version >= 8:
        need(info, "ros_distro", str, where)
    # The storage plugin opens each relative path inside the folder.
    for p in out["relative_file_paths"]:
        if not os.path.isfile(os.path.join(folder, p)):
            raise Refused(f"{p}: no such file in the folder")
    return out


def main():
    folder = sys.argv[1]
    read_by = {}
    try:
        for release in NEWEST:
            read_by[release] = read(folder, release)
    except (Refused, yaml.YAMLError) as e:
        print(f"{folder}: {release} refuses it: {e}", file=sys.stderr)
        return 1
    # Counts and times as decimal strings: JSON readers take numbers as
    # doubles, which lose nanoseconds.
    def exact(v):
        if isinstance(v, dict):
            return {k: exact(x) for k, x in v.items()}
        if isinstance(v, list):
            return [exact(x) for x in v]
        return str(v) if isinstance(v, int) and not isinstance(v, bool) else v
    print(json.dumps(exact(read_by["humble"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
