// Viewer settings for an exported recording, written beside it with
// --layouts: an RViz (ROS 1) config whose fixed frame is the transform's
// parent frame, with a LaserScan display on the scan topic and, with the
// cloud, a PointCloud2 display on its topic; and a Foxglove layout of one
// 3D panel following that frame and showing the same topics. Both look
// down on the scan plane.
#pragma once

#include <string>
#include <string_view>

#include "export/export_format.h"

namespace scanlist {

// The LaserScan display's colour, flat and unlit (so a picture of it can
// be found by its pixels): magenta, which nothing else on the view has.
inline constexpr unsigned char layout_scan_colour[3] = {255, 0, 255};

std::string rviz_layout(const export_request& request);
std::string foxglove_layout(const export_request& request);

// The layouts' paths for an output at `path`: its name without the
// format's extension, then ".rviz" or ".foxglove.json".
std::string layout_path(std::string_view path, std::string_view extension, std::string_view suffix);

}  // namespace scanlist
