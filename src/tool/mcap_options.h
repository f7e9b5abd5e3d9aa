// export's options of the ROS formats (mcap, bag, rosbag2): the stamps,
// names, frames, compression, cloud and layouts, with their value checks.
#pragma once

#if SCANLIST_HAVE_MCAP

#include <string>

#include "export/export_check.h"
#include "tool/tool_io.h"

namespace CLI {
class App;
}

namespace scanlist::tool {

// The options as given.
struct mcap_options {
    double rate = 0;
    std::string start_time, frame_id, topic, compression, level, cloud_topic, parent_frame, laser_pose, stamps;
    bool cloud = false, layouts = false, no_tf = false;
};

void add_mcap_options(CLI::App& command, mcap_options& o);

// The settings the options of `command` give. Every value was checked by
// its validator: none fails to convert here.
void set_mcap_settings(const CLI::App& command, const mcap_options& o, export_settings& s);

// --stamps FILE read into the job; the usage problem, "" when none.
std::string read_stamps_option(tool_io& io, const CLI::App& command, const mcap_options& o,
                               export_job& job);

}  // namespace scanlist::tool

#endif
