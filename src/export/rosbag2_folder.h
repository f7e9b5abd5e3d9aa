// A run of scans as a rosbag2 bag: a folder NAME holding the recording as
// NAME/NAME_0.mcap (the name `ros2 bag reindex` looks for) and
// NAME/metadata.yaml, the description every ROS 2 tool opens a bag by.
//
// The metadata is version 5, the newest Humble reads; Iron, Jazzy and
// Rolling read it too (later versions only add fields, and version 9's
// QoS list fails on Humble and Iron). The folder appears whole or not at
// all: it is made under a temporary name beside its place and renamed
// into it once both files are written. An existing NAME is refused, as
// `ros2 bag record -o` refuses one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/export_format.h"
#include "output/output_file.h"
#include "platform/file_system.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

// What a bag's metadata says, from what its MCAP holds.
struct rosbag2_topic {
    std::string_view name, type, qos;
    uint64_t messages = 0;
};
struct rosbag2_facts {
    std::string_view file;  // the storage file, relative to the folder
    uint64_t start = 0;     // nanoseconds since the epoch of the first message
    uint64_t end = 0;       // of the last
    const rosbag2_topic* topics = nullptr;
    size_t topic_count = 0;
};

// metadata.yaml for `facts`, as rosbag2's own writer lays it out (block
// style, strings double-quoted where they need to be).
std::string rosbag2_metadata(const rosbag2_facts& facts);

// The name of the folder `path` names: its last component, trailing
// separators left out; empty when it has none ("", "/", ".", "..").
std::string_view rosbag2_folder_name(std::string_view path);

enum class folder_step {
    none,
    no_name,     // the path names no folder of its own
    exists,      // something is already at the path
    create,      // the temporary folder could not be made (error)
    file,        // a file in it could not be written (file: the outcome, path)
    no_memory,   // the writer's memory could not be had
    place,       // the folder could not be renamed into place (error)
};
struct folder_outcome {
    folder_step step = folder_step::none;
    int error = 0;
    output_outcome file;
    std::string path;  // the file that failed, as it would have been named
    bool ok() const { return step == folder_step::none; }
};

// Writes `scans` (the request checked) as the bag folder `path`, the
// files through `fs`; touches nothing on failure.
folder_outcome write_rosbag2_folder(const std::string& path, const scan_store& store,
                                    clipped_run scans, const export_request& request,
                                    const file_system& fs);

}  // namespace scanlist
