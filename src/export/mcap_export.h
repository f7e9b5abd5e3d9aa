// A run of scans as an MCAP recording of ROS 2 sensor_msgs/msg/LaserScan
// messages on one topic, one message per scan (laser_scan_cdr.h says what
// each field holds, mcap_writer.h how the file is laid out).
//
// Times: the scan file holds none, so scan number n (counted from scan 0
// of the file, whatever part of it is exported) is given the time
//   start_time + round(n * 10^9 / rate) nanoseconds,
// the product and the quotient each rounded to the nearest double and the
// result to the nearest nanosecond, halves away from zero. That time is
// the message's header.stamp and its MCAP log and publish time; n is its
// sequence number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "export/mcap_writer.h"
#include "export/tf_message_cdr.h"
#include "output/output_file.h"
#include "scan/no_return.h"
#include "scan/scan_arrival.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace scanlist {

struct laser_scan_recording {
    double rate = 10.0;       // scans per second, finite and > 0
    uint64_t start_time = 0;  // nanoseconds since the epoch of scan 0
    std::string_view frame_id = "laser";
    std::string_view topic = "/scan";
    // Which raw values are "no return" (+Inf): 0, and any --max-range.
    no_return_rule no_return{};
    mcap::compression method = mcap::compression::zstd;
    int level = 0;  // of mcap::compression_levels(method); 0 for its standard one
    size_t chunk_bytes = size_t{1} << 20;   // records per chunk, uncompressed
    std::string_view library = "scantool";  // Header.library: program and version
    // The laser's mounting, offered on /tf_static (tf_message_cdr.h) and
    // stamped with the run's first scan; nullptr: no transform.
    const static_transform* tf = nullptr;
    // The times of scans stamps_from, stamps_from + 1, ... in place of
    // start_time + n / rate (all no later than last_stamp_time).
    std::span<const uint64_t> stamps;
    int64_t stamps_from = 0;
    // Beside each scan, on cloud_topic, its sensor_msgs/msg/PointCloud2
    // (point_cloud2_cdr.h), with the scan's stamp, sequence and QoS.
    bool cloud = false;
    std::string_view cloud_topic = "/cloud";
};

// The latest time a ROS 2 stamp holds: 2^31 - 1 seconds and 999999999 ns
// (2038-01-19T03:14:07.999999999Z).
inline constexpr uint64_t last_stamp_time = 2147483647ull * 1000000000ull + 999999999ull;

// The time of scan number n (>= 0) in nanoseconds, as above; false when it
// would be later than last_stamp_time.
bool scan_time(const laser_scan_recording& recording, int64_t n, uint64_t* nanoseconds);

// Reads a time in seconds since the epoch written as decimal digits with
// an optional fraction ("1700000000", "1700000000.25", ".5"), or an ISO
// 8601 time with its zone ("2023-11-14T22:13:20.25Z", "...+01:00"): exact
// to the nanosecond, further digits rounded half away from zero. False for
// anything else (signs, exponents, blanks, a time without a zone) and for
// times before the epoch or later than last_stamp_time.
bool parse_start_time(std::string_view text, uint64_t* nanoseconds);

// Whether every scan of `run` has a time (scan_time) no later than
// last_stamp_time; an empty run always has.
bool laser_scan_times_fit(const laser_scan_recording& recording, clipped_run run);

// The size of the file write_laser_scan_mcap writes: exact without
// compression and without clouds, an estimate otherwise (every cloud of
// every beam: the scans need not have arrived).
uint64_t laser_scan_mcap_size(const scan_store& store, clipped_run run,
                              const laser_scan_recording& recording);

// Writes the scans of `run` (all of which the store holds, all of whose
// times fit) as an MCAP file into `out`, which the caller then finishes.
// write_failed leaves out.failed() set; no_memory leaves the output
// incomplete, to be dropped.
//
// With `arrival`, the store may still be loading: each chunk waits until
// its scans have arrived, and the result is abandoned when they never do.
mcap::write_result write_laser_scan_mcap(output_file& out, const scan_store& store, clipped_run run,
                                         const laser_scan_recording& recording,
                                         scan_arrival* arrival = nullptr);

}  // namespace scanlist
