/*
 * Produces viewer settings for an export as text: YAML for RViz and JSON for Foxglove, plus the
 * path such a file gets beside the export. Both layouts take the scan topic and the laser's parent
 * frame from the request, and add the cloud only if the request has one. The RViz text is appended
 * line by line, so its indentation and order are its structure; the Foxglove one is built as a
 * JSON tree and dumped at the end.
 */
#include "export/ros_layouts.h"

#include <nlohmann/json.hpp>

namespace scanlist {

namespace {

// A YAML double-quoted scalar of a ROS name (letters, digits, '_', '/').
std::string quoted(std::string_view name) {
    // Nothing is escaped, which holds only for names made of the characters above.
    std::string text = "\"";
    text.append(name).push_back('"');
    return text;
}

// RViz's form of a colour: 0, 255, 255 becomes "0; 255; 255".
std::string colour(const unsigned char (&rgb)[3]) {
    std::string text;
    for (int k = 0; k < 3; ++k) text.append(k == 0 ? "" : "; ").append(std::to_string(rgb[k]));
    return text;
}

// The same colour as "#00ffff" in foxglove_layout(); the two have to be kept in step by hand.
constexpr unsigned char cloud_colour[3] = {0, 255, 255};

// The text's lines, "KEY" and the value joined on: GCC 12 warns of
// overlapping copies in long chains of std::string operator+.
struct yaml {
    std::string text;
    // The arguments are copied before it returns, so temporaries such as quoted(topic) may be
    // passed as views. Returning the object lets calls be chained.
    yaml& line(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
        text.append(a).append(b).append(c).push_back('\n');
        return *this;
    }
};

// Appends one entry to the Displays list. The dash at four spaces opens the entry and the
// six-space keys belong to it, so this may only be called while that list is the last thing
// written. `kind` serves as both class and shown name, and `size` goes in as text, in metres.
void point_display(yaml& y, std::string_view kind, std::string_view topic,
                   const unsigned char (&rgb)[3], std::string_view size) {
    y.line("    - Alpha: 1")
        .line("      Class: rviz/", kind)
        .line("      Color: ", colour(rgb))
        .line("      Color Transformer: FlatColor")
        .line("      Decay Time: 0")
        .line("      Enabled: true")
        .line("      Name: ", kind)
        .line("      Position Transformer: XYZ")
        .line("      Queue Size: 10")
        .line("      Selectable: true")
        .line("      Size (Pixels): 3")
        .line("      Size (m): ", size)
        .line("      Style: Flat Squares")
        .line("      Topic: ", quoted(topic))
        .line("      Unreliable: false")
        .line("      Use Fixed Frame: true")
        .line("      Use rainbow: false")
        .line("      Value: true");
}

}  // namespace

std::string rviz_layout(const export_request& request) {
    yaml y;
    y.line("Panels:")
        .line("  - Class: rviz/Displays")
        .line("    Name: Displays")
        .line("Visualization Manager:")
        .line("  Class: \"\"")
        .line("  Displays:")
        .line("    - Alpha: 0.5")
        .line("      Cell Size: 1")
        .line("      Class: rviz/Grid")
        .line("      Color: 160; 160; 164")
        .line("      Enabled: true")
        .line("      Name: Grid")
        .line("      Plane: XY")
        .line("      Plane Cell Count: 40")
        .line("      Reference Frame: <Fixed Frame>")
        .line("      Value: true");
    // The displays must come before the next key at two spaces, which ends the list.
    point_display(y, "LaserScan", request.topic, layout_scan_colour, "0.15");
    if (request.cloud) point_display(y, "PointCloud2", request.cloud_topic, cloud_colour, "0.05");
    // Back at the level of the Visualization Manager's own keys.
    y.line("  Enabled: true")
        .line("  Global Options:")
        .line("    Background Color: 48; 48; 48")
        .line("    Default Light: true")
        .line("    Fixed Frame: ", quoted(request.laser.parent))
        .line("    Frame Rate: 30")
        .line("  Name: root")
        .line("  Tools:")
        .line("    - Class: rviz/MoveCamera")
        .line("  Value: true")
        .line("  Views:")
        .line("    Current:")
        .line("      Angle: 0")
        .line("      Class: rviz/TopDownOrtho")
        .line("      Invert Z Axis: false")
        .line("      Name: Current View")
        .line("      Near Clip Distance: 0.01")
        .line("      Scale: 40")
        .line("      Target Frame: <Fixed Frame>")
        // Ahead of the laser, which looks along +x: a scan's returns
        // fill the view.
        .line("      X: 5")
        .line("      Y: 0")
        .line("    Saved: ~")
        .line("Window Geometry:")
        .line("  Displays:")
        .line("    collapsed: true")
        .line("  Height: 720")
        .line("  Hide Left Dock: true")
        .line("  Hide Right Dock: true")
        .line("  Width: 960")
        .line("  X: 0")
        .line("  Y: 0");
    return y.text;
}

std::string foxglove_layout(const export_request& request) {
    using nlohmann::ordered_json;
    // Keys the panel's settings in configById and names the panel in layout; the two must be the
    // same string for the settings to apply.
    const std::string panel = "3D!scanlist";
    // ordered_json keeps the keys in the order they are added, so the same request gives the same
    // text.
    ordered_json topics = ordered_json::object();
    topics[std::string(request.topic)] = {{"visible", true},
                                          {"colorMode", "flat"},
                                          {"flatColor", "#ff00ff"},
                                          {"pointSize", 3}};
    if (request.cloud)
        topics[std::string(request.cloud_topic)] = {{"visible", true},
                                                    {"colorMode", "flat"},
                                                    {"flatColor", "#00ffff"},
                                                    {"pointSize", 2}};
    // A braced list of pairs that each start with a string becomes an object, any other list an
    // array: target is [0,0,0]. perspective is false to match the orthographic view of the RViz
    // layout, and the camera follows the frame that RViz has as its fixed one.
    ordered_json three_d = {
        {"cameraState",
         {{"perspective", false}, {"distance", 30}, {"phi", 0}, {"thetaOffset", 90},
          {"target", {0, 0, 0}}, {"targetOffset", {0, 0, 0}}, {"targetOrientation", {0, 0, 0, 1}},
          {"fovy", 45}, {"near", 0.01}, {"far", 5000}}},
        {"followMode", "follow-pose"},
        {"followTf", std::string(request.laser.parent)},
        {"scene", ordered_json::object()},
        {"transforms", ordered_json::object()},
        {"topics", topics},
        {"layers",
         {{"grid", {{"visible", true}, {"layerId", "foxglove.Grid"}, {"size", 40}, {"divisions", 40},
                    {"frameId", std::string(request.laser.parent)}}}}},
        {"publish", {{"type", "point"}}},
        {"imageMode", ordered_json::object()},
    };
    // A single pair needs double braces to become an object: {{"speed", 1}} gives {"speed": 1},
    // while {"speed", 1} would give an array.
    const ordered_json layout = {
        {"configById", {{panel, three_d}}},
        {"globalVariables", ordered_json::object()},
        {"userNodes", ordered_json::object()},
        {"playbackConfig", {{"speed", 1}}},
        {"layout", panel},
    };
    // dump() adds no newline at the end and throws on strings that are not UTF-8, so topics and
    // frames must be.
    return layout.dump(2) + "\n";
}

// Swaps the extension for the suffix, or appends the suffix if the path ends otherwise. With
// ".bag" and ".rviz", "run.BAG" gives "run.rviz" and "run.mcap" gives "run.mcap.rviz".
std::string layout_path(std::string_view path, std::string_view extension, std::string_view suffix) {
    std::string_view name = path;
    // Strictly longer, so a path that is nothing but the extension keeps its name, and the substr
    // below cannot start before the path.
    if (name.size() > extension.size()) {
        std::string_view end = name.substr(name.size() - extension.size());
        // Setting bit 0x20 turns A-Z into a-z and leaves the dot, digits and small letters alone,
        // so the comparison ignores ASCII case.
        bool same = true;
        for (size_t k = 0; k < end.size(); ++k)
            same = same && (end[k] | 0x20) == (extension[k] | 0x20);
        if (same) name.remove_suffix(extension.size());
    }
    return std::string(name) + std::string(suffix);
}

}  // namespace scanlist
