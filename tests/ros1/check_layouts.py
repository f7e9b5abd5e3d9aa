"""The viewer settings --layouts writes beside a bag of /scan and /cloud:
NAME.rviz read as YAML (as RViz reads it) with the fixed frame base_link,
a LaserScan display on /scan and a PointCloud2 display on /cloud, both
enabled; NAME.foxglove.json a layout of one 3D panel following base_link
and showing both topics.

    python3 check_layouts.py NAME.rviz NAME.foxglove.json
"""
import json
import sys

import yaml


def main():
    rviz = yaml.safe_load(open(sys.argv[1]))
    manager = rviz["Visualization Manager"]
    assert manager["Global Options"]["Fixed Frame"] == "base_link", manager["Global Options"]
    displays = {d["Class"]: d for d in manager["Displays"]}
    for kind, topic in (("rviz/LaserScan", "/scan"), ("rviz/PointCloud2", "/cloud")):
        assert displays[kind]["Topic"] == topic and displays[kind]["Enabled"], displays[kind]
    foxglove = json.load(open(sys.argv[2]))
    panel = foxglove["configById"][foxglove["layout"]]
    assert foxglove["layout"].startswith("3D!"), foxglove["layout"]
    assert panel["followTf"] == "base_link", panel["followTf"]
    for topic in ("/scan", "/cloud"):
        assert panel["topics"][topic]["visible"], panel["topics"]
    print(f"{sys.argv[1]}, {sys.argv[2]}: base_link, /scan and /cloud as expected")


if __name__ == "__main__":
    main()
