// scantool's mcap format: the export table's request turned into a
// recording of ROS 2 LaserScan messages (mcap_export.h).

#include "export/export_format.h"
#include "export/mcap_export.h"

namespace scanlist {

// The result borrows: its texts and stamps are views and `tf` points into `request`, so `request`
// must outlive it. chunk_bytes keeps its default of 1 MiB.
laser_scan_recording laser_scan_recording_of(const export_request& request, clipped_run scans) {
    laser_scan_recording r;
    r.rate = request.rate;
    r.start_time = request.start_time;
    r.frame_id = request.frame_id;
    r.topic = request.topic;
    r.no_return = request.no_return;
    r.method = request.compression;
    r.level = request.compression_level;
    r.library = "scantool " SCANLIST_VERSION;
    if (request.tf) r.tf = &request.laser;
    r.stamps = request.stamps;
    // The request's first stamp belongs to the run's first scan, not to scan 0 of the file.
    r.stamps_from = scans.from;
    r.cloud = request.cloud;
    r.cloud_topic = request.cloud_topic;
    return r;
}

uint64_t mcap_size(const scan_store& store, clipped_run scans, const export_request& request,
                   const file_system&) {
    return laser_scan_mcap_size(store, scans, laser_scan_recording_of(request, scans));
}

// False means memory ran out; without an arrival the writer has nothing to wait for and so does
// not abandon.
bool write_mcap(output_file& out, const scan_store& store, clipped_run scans,
                const export_request& request) {
    // A failed write is out.failed(), which finish() reports.
    const mcap::write_result result =
        write_laser_scan_mcap(out, store, scans, laser_scan_recording_of(request, scans));
    return result == mcap::write_result::ok || result == mcap::write_result::write_failed;
}

// As write_mcap, but the store may still be loading. False here also covers scans that never
// arrived.
bool write_mcap_arriving(output_file& out, const scan_store& store, clipped_run scans,
                         const export_request& request, scan_arrival& arrival) {
    const mcap::write_result result =
        write_laser_scan_mcap(out, store, scans, laser_scan_recording_of(request, scans), &arrival);
    return result == mcap::write_result::ok || result == mcap::write_result::write_failed;
}

void mcap_time_range(clipped_run scans, const export_request& request, uint64_t* first,
                     uint64_t* last) {
    const laser_scan_recording recording = laser_scan_recording_of(request, scans);
    *first = *last = 0;
    // Results are ignored, so a scan number without a time leaves the 0 set above. Both ends of
    // the run are included.
    scan_time(recording, scans.from, first);
    scan_time(recording, scans.to, last);
}

// Checks what the message callbacks take for granted, since message_time ignores a failing
// scan_time. `refused` is filled in only when the answer is false.
bool mcap_accepts(clipped_run scans, const export_request& request, refused_scan* refused) {
    if (laser_scan_times_fit(laser_scan_recording_of(request, scans), scans)) return true;
    // The stamps grow with the scan: the last is the first that is late.
    refused->scan = scans.to;
    refused->seconds = static_cast<double>(request.start_time) / 1e9 +
                       static_cast<double>(scans.to) / request.rate;
    return false;
}

}  // namespace scanlist
