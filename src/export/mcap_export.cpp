#include "export/mcap_export.h"

#include <cmath>
#include <string>

#include "export/laser_scan_cdr.h"
#include "export/ros_qos.h"

namespace scanlist {

namespace {

// What the message callbacks read: the store, the run and one message
// holding the parts every scan shares.
struct scan_messages {
    const scan_store* store;
    const laser_scan_recording* recording;
    int64_t first_scan;
    laser_scan_layout layout;
    const unsigned char* shared;
    scan_arrival* arrival;  // nullptr: every scan is there
};

uint64_t message_time(const void* context, uint64_t k) {
    const auto& m = *static_cast<const scan_messages*>(context);
    uint64_t t = 0;
    // Checked for the last scan before writing began; times only grow.
    scan_time(*m.recording, m.first_scan + static_cast<int64_t>(k), &t);
    return t;
}

uint32_t message_sequence(const void* context, uint64_t k) {
    const auto& m = *static_cast<const scan_messages*>(context);
    return static_cast<uint32_t>(m.first_scan + static_cast<int64_t>(k));
}

void message_fill(const void* context, uint64_t k, unsigned char* data) {
    const auto& m = *static_cast<const scan_messages*>(context);
    const int64_t n = m.first_scan + static_cast<int64_t>(k);
    write_laser_scan(data, m.shared, m.layout, ros_time_of(message_time(context, k)),
                     m.store->scan_values(static_cast<int32_t>(n)), m.store->unit,
                     m.recording->no_return);
}

bool message_wait(const void* context, uint64_t k) {
    const auto& m = *static_cast<const scan_messages*>(context);
    return m.arrival->wait_for(m.first_scan + static_cast<int64_t>(k));
}

}  // namespace

bool scan_time(const laser_scan_recording& recording, int64_t n, uint64_t* nanoseconds) {
    const double offset = std::round(static_cast<double>(n) * 1e9 / recording.rate);
    // Also false for NaN (a rate that is no positive number).
    if (!(offset >= 0 && offset <= static_cast<double>(last_stamp_time))) return false;
    const auto whole = static_cast<uint64_t>(offset);
    if (recording.start_time > last_stamp_time || whole > last_stamp_time - recording.start_time)
        return false;
    *nanoseconds = recording.start_time + whole;
    return true;
}

bool parse_start_time(std::string_view text, uint64_t* nanoseconds) {
    size_t i = 0;
    uint64_t seconds = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        seconds = seconds * 10 + static_cast<uint64_t>(text[i] - '0');
        if (seconds > 2147483647u) return false;
    }
    uint64_t fraction = 0;  // nanoseconds
    if (i < text.size() && text[i] == '.') {
        ++i;
        uint64_t scale = 100000000;  // the first fraction digit's worth
        bool round_up = false;
        size_t place = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits, ++place) {
            const auto d = static_cast<uint64_t>(text[i] - '0');
            if (place < 9) {
                fraction += d * scale;
                scale /= 10;
            } else if (place == 9) {
                round_up = d >= 5;
            }
        }
        if (round_up) ++fraction;  // 999999999 + 1 carries into the seconds
    }
    if (digits == 0 || i != text.size()) return false;
    const uint64_t total = seconds * 1000000000u + fraction;
    if (total > last_stamp_time) return false;
    *nanoseconds = total;
    return true;
}

bool laser_scan_times_fit(const laser_scan_recording& recording, clipped_run run) {
    uint64_t unused = 0;
    return run.count() == 0 || scan_time(recording, run.to, &unused);
}

namespace {

// The ros2 profile asks every channel for the QoS its publishers offered,
// as YAML (ros_qos.h): players replay with it.
constexpr mcap::metadata_entry ros2_channel_metadata[] = {
    {"offered_qos_profiles", stream_qos_profile}};

constexpr mcap::metadata_entry tf_static_channel_metadata[] = {
    {"offered_qos_profiles", static_tf_qos_profile}};

// The file's description and its /tf_static message, which it points at.
struct described_file {
    mcap::file_description file;
    std::string tf_bytes;
    mcap::single_message tf;
};

void describe(const laser_scan_recording& recording, clipped_run run, described_file& d) {
    d.file = {"ros2",    recording.library,       laser_scan_type,
              "ros2msg", laser_scan_definition(), recording.topic,
              "cdr",     ros2_channel_metadata};
    if (recording.tf == nullptr) return;
    uint64_t stamp = 0;
    if (run.count() > 0) scan_time(recording, run.from, &stamp);
    d.tf_bytes = tf_message(*recording.tf, stamp);
    d.tf = {tf_message_type, "ros2msg", tf_message_definition(), tf_static_topic, "cdr",
            tf_static_channel_metadata,
            std::span(reinterpret_cast<const unsigned char*>(d.tf_bytes.data()), d.tf_bytes.size()),
            stamp, 0};
    d.file.single = &d.tf;
}

mcap::write_options options_of(const laser_scan_recording& recording) {
    mcap::write_options options;
    options.method = recording.method;
    options.level = recording.level;
    options.chunk_bytes = recording.chunk_bytes;
    return options;
}

}  // namespace

uint64_t laser_scan_mcap_size(const scan_store& store, clipped_run run,
                              const laser_scan_recording& recording) {
    const laser_scan_layout layout =
        laser_scan_layout_of(recording.frame_id.size(), store.point_count);
    described_file d;
    describe(recording, run, d);
    return mcap::expected_size(d.file, static_cast<uint64_t>(run.count()), layout.size,
                               options_of(recording));
}

mcap::write_result write_laser_scan_mcap(output_file& out, const scan_store& store, clipped_run run,
                                         const laser_scan_recording& recording,
                                         scan_arrival* arrival) {
    const file_system& fs = out.fs();
    scan_messages messages{};
    messages.store = &store;
    messages.recording = &recording;
    messages.first_scan = run.count() > 0 ? run.from : 0;
    messages.layout = laser_scan_layout_of(recording.frame_id.size(), store.point_count);
    auto* shared =
        static_cast<unsigned char*>(fs.allocate_zeroed(fs.context, messages.layout.size));
    if (shared == nullptr) return mcap::write_result::no_memory;
    struct release_shared {
        const file_system& fs;
        unsigned char* block;
        ~release_shared() { fs.release(fs.context, block); }
    } release{fs, shared};
    write_laser_scan_shared(shared, messages.layout, recording.frame_id,
                            laser_scan_constants_of(store, recording.rate));
    messages.shared = shared;
    messages.arrival = arrival;

    const mcap::message_stream stream{&messages,
                                      static_cast<uint64_t>(run.count()),
                                      messages.layout.size,
                                      message_time,
                                      message_sequence,
                                      message_fill,
                                      arrival != nullptr ? message_wait : nullptr};
    described_file d;
    describe(recording, run, d);
    return mcap::write_file(out, d.file, stream, options_of(recording));
}

}  // namespace scanlist
