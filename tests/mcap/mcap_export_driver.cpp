// Drives the MCAP export on the core alone, the way scantool's export
// does, so the readers' tests can run on any build:
//
//   mcap_export_driver IN OUT [--rate HZ] [--start-time T] [--frame-id N]
//     (the defaults scantool's: start 946684800, 2000-01-01T00:00:00Z)
//                      [--topic N] [--from S] [--to S] [--compression C]
//                      [--compression-level L] [--max-range R] [--threads N]
//                      [--chunk-bytes B] [--parent-frame N]
//                      [--laser-pose X,Y,Z,ROLL,PITCH,YAW] [--no-tf]
//                      [--cloud] [--cloud-topic N]
//
// Exit status 0 when the file was written, 1 otherwise (with the core's
// message on standard error), 2 for a usage error.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "export/mcap_export.h"
#include "output/output_file.h"
#include "platform/thread_limit.h"
#include "scan/scan_selection.h"

int main(int argc, char** argv) {
    CLI::App app{"MCAP export of a scan file (test driver)"};
    app.allow_windows_style_options(false);  // "/tmp/x.scan" is a file under Wine too
    std::string in, out, start_text = "946684800", compression = "zstd";
    double rate = 10;
    std::string frame_id = "laser", topic = "/scan";
    int32_t from = -1, to = -1, max_range = 0;
    int level = 0;
    unsigned threads = 0;
    size_t chunk_bytes = size_t{1} << 20;
    std::string parent_frame = "base_link";
    std::vector<double> pose(6, 0.0);
    bool no_tf = false;
    bool cloud = false;
    std::string cloud_topic = "/cloud";
    app.add_option("in", in)->required();
    app.add_option("out", out)->required();
    app.add_option("--rate", rate);
    app.add_option("--start-time", start_text);
    app.add_option("--frame-id", frame_id);
    app.add_option("--topic", topic);
    app.add_option("--from", from);
    app.add_option("--to", to);
    app.add_option("--compression", compression)->check(CLI::IsMember({"none", "zstd", "lz4"}));
    app.add_option("--compression-level", level);
    app.add_option("--max-range", max_range);
    app.add_option("--threads", threads);
    app.add_option("--chunk-bytes", chunk_bytes);
    app.add_option("--parent-frame", parent_frame);
    app.add_option("--laser-pose", pose)->delimiter(',')->expected(6);
    app.add_flag("--no-tf", no_tf);
    app.add_flag("--cloud", cloud);
    app.add_option("--cloud-topic", cloud_topic);
    CLI11_PARSE(app, argc, argv);

    scanlist::laser_scan_recording recording;
    if (!(std::isfinite(rate) && rate > 0)) {
        std::fprintf(stderr, "--rate must be a finite number above 0\n");
        return 2;
    }
    recording.rate = rate;
    if (!scanlist::parse_start_time(start_text, &recording.start_time)) {
        std::fprintf(stderr, "--start-time: not a time: %s\n", start_text.c_str());
        return 2;
    }
    recording.frame_id = frame_id;
    recording.topic = topic;
    recording.library = "scantool test driver";
    if (max_range > 0) recording.no_return = scanlist::no_return_rule(max_range);
    recording.method = compression == "none"  ? scanlist::mcap::compression::none
                       : compression == "lz4" ? scanlist::mcap::compression::lz4
                                              : scanlist::mcap::compression::zstd;
    recording.level = level;
    recording.chunk_bytes = chunk_bytes;
    recording.cloud = cloud;
    recording.cloud_topic = cloud_topic;
    // scantool's transform: the laser in its parent, as the request makes it.
    scanlist::static_transform laser;
    laser.parent = parent_frame;
    laser.child = recording.frame_id;
    for (int k = 0; k < 3; ++k) laser.translation[k] = pose[static_cast<size_t>(k)];
    laser.rotation = scanlist::quaternion_of_rpy(pose[3], pose[4], pose[5]);
    if (!no_tf) recording.tf = &laser;
    scanlist::set_thread_limit(threads);

    const scanlist::file_system& fs = scanlist::system_file_system();
    scanlist::scan_store store;
    scanlist::reset_scan_store(store);
    if (scanlist::load_scan_file(store, in.c_str(), fs) != 1) {
        std::fprintf(stderr, "Invalid input data file : %s.\n", in.c_str());
        return 1;
    }
    const scanlist::clipped_run run =
        scanlist::clip_scan_run(scanlist::choose_scan_run(from, to, store).run, store);
    int status = 1;
    if (!scanlist::laser_scan_times_fit(recording, run)) {
        std::fprintf(stderr, "scan times out of range\n");
    } else if (scanlist::file_handle* file = scanlist::open_output(out.c_str(), fs)) {
        scanlist::output_file output(fs, file, size_t{256} << 10);
        const auto result = scanlist::write_laser_scan_mcap(output, store, run, recording);
        if (result == scanlist::mcap::write_result::ok && output.finish())
            status = 0;
        else
            std::fprintf(stderr, "MCAP export failed (%d)\n", static_cast<int>(result));
    }
    scanlist::release_scan_store(store, fs);
    return status;
}
