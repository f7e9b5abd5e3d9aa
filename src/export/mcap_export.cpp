/*
 * Gives the MCAP writer what it needs to record a run of scans: a description of the channels, and
 * callbacks that produce the time, sequence number and bytes of message k on request. The
 * callbacks share one scan_messages block, reached through an untyped context pointer, which must
 * outlive mcap::write_file. Message k is scan first_scan + k, and scan_time turns that scan number
 * into a stamp, from the given stamps or from the rate. The callbacks have no way to report a time
 * that does not fit, so laser_scan_times_fit has to hold before writing starts.
 */
#include "export/mcap_export.h"

#include <cmath>
#include <optional>
#include <string>

#include "export/laser_projection.h"
#include "export/laser_scan_cdr.h"
#include "export/point_cloud2_cdr.h"
#include "export/ros_qos.h"

namespace scanlist {

namespace {

// What the message callbacks read: the store, the run and one message
// holding the parts every scan shares.
struct scan_messages {
    const scan_store* store;
    const laser_scan_recording* recording;
    // Scan number of message 0. It is 0 for an empty run, for which no message is asked.
    int64_t first_scan;
    laser_scan_layout layout;
    // Borrowed from write_laser_scan_mcap, which releases it after the writer has returned.
    const unsigned char* shared;
    scan_arrival* arrival;  // nullptr: every scan is there
    // Stays nullptr without clouds; cloud_fill dereferences it, and describe installs that
    // callback under the same recording.cloud condition.
    const laser_projection* projection;  // with clouds
};

// Runs on the writer's building threads, perhaps several at once, so it must not change the shared
// block.
uint64_t message_time(const void* context, uint64_t k) {
    const auto& m = *static_cast<const scan_messages*>(context);
    uint64_t t = 0;
    // Checked for the last scan before writing began; times only grow.
    scan_time(*m.recording, m.first_scan + static_cast<int64_t>(k), &t);
    return t;
}

// Counted from the start of the scan file, not of the run: exporting from scan 100 makes the first
// sequence number 100.
uint32_t message_sequence(const void* context, uint64_t k) {
    const auto& m = *static_cast<const scan_messages*>(context);
    return static_cast<uint32_t>(m.first_scan + static_cast<int64_t>(k));
}

// `data` has room for layout.size bytes. The shared parts are copied in, then this scan's stamp
// and ranges are written.
void message_fill(const void* context, uint64_t k, unsigned char* data) {
    const auto& m = *static_cast<const scan_messages*>(context);
    const int64_t n = m.first_scan + static_cast<int64_t>(k);
    write_laser_scan(data, m.shared, m.layout, ros_time_of(message_time(context, k)),
                     m.store->scan_values(static_cast<int32_t>(n)), m.store->unit,
                     m.recording->no_return);
}

// `scan` is the LaserScan message already filled for the same k, so the cloud reuses its ranges,
// with no returns already +Inf. This relies on the writer calling message_fill first. The result
// is the cloud's actual size, which may differ from scan to scan.
size_t cloud_fill(const void* context, uint64_t k, const unsigned char* scan,
                  unsigned char* data) {
    const auto& m = *static_cast<const scan_messages*>(context);
    return write_point_cloud2_cdr(data, ros_time_of(message_time(context, k)),
                                  m.recording->frame_id, *m.projection, scan + m.layout.ranges_at);
}

// The writer asks for the last message of a chunk before filling any of it. False makes it abandon
// the file. Installed only with an arrival, hence no null check.
bool message_wait(const void* context, uint64_t k) {
    const auto& m = *static_cast<const scan_messages*>(context);
    return m.arrival->wait_for(m.first_scan + static_cast<int64_t>(k));
}

}  // namespace

// Given stamps take precedence over the rate. With stamps_from 100, scan 103 takes stamps[3]; a
// scan number outside the stamps has no time and gives false.
bool scan_time(const laser_scan_recording& recording, int64_t n, uint64_t* nanoseconds) {
    if (!recording.stamps.empty()) {
        const int64_t k = n - recording.stamps_from;
        if (k < 0 || k >= static_cast<int64_t>(recording.stamps.size())) return false;
        *nanoseconds = recording.stamps[static_cast<size_t>(k)];
        return *nanoseconds <= last_stamp_time;
    }
    // At 30 scans per second, scan 1 gives 33333333.3, rounded to 33333333 ns.
    const double offset = std::round(static_cast<double>(n) * 1e9 / recording.rate);
    // Also false for NaN (a rate that is no positive number).
    if (!(offset >= 0 && offset <= static_cast<double>(last_stamp_time))) return false;
    const auto whole = static_cast<uint64_t>(offset);
    // Still needed after the check in double: last_stamp_time as a double rounds up by 1 ns, to
    // 2^31 seconds. Testing start_time first keeps the subtraction from wrapping below zero.
    if (recording.start_time > last_stamp_time || whole > last_stamp_time - recording.start_time)
        return false;
    *nanoseconds = recording.start_time + whole;
    return true;
}

namespace {

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian
// calendar (Howard Hinnant's days_from_civil).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // January and February count towards the previous year, which puts the leap day at the end of
    // the counted year.
    y -= m <= 2;
    // Rounds down for negative years too: y = -1 gives era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 has y = 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
    // 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// `count` digits at `at` as a number; false unless all are digits.
bool digits_at(std::string_view text, size_t at, size_t count, unsigned* value) {
    if (at + count > text.size()) return false;
    unsigned v = 0;
    for (size_t k = at; k < at + count; ++k) {
        if (text[k] < '0' || text[k] > '9') return false;
        v = v * 10 + static_cast<unsigned>(text[k] - '0');
    }
    *value = v;
    return true;
}

// YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm), a zone required (a
// time without one is no one instant).
bool parse_iso_time(std::string_view text, uint64_t* nanoseconds) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size test comes before the first fixed index, so a short text is refused without reading
    // past its end.
    if (!digits_at(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' ||
        !digits_at(text, 5, 2, &month) || text[7] != '-' || !digits_at(text, 8, 2, &day) ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits_at(text, 11, 2, &hour) ||
        text[13] != ':' || !digits_at(text, 14, 2, &minute) || text[16] != ':' ||
        !digits_at(text, 17, 2, &second))
        return false;
    static constexpr unsigned month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is tested before it indexes month_days. February has 29 there, so the leap test
    // has to refuse the 29th in other years. A leap second, :60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return false;
    size_t i = 19;
    uint64_t fraction = 0;  // as parse_start_time takes one: through its seconds form
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        const size_t from = i + 1;
        while (++i < text.size() && text[i] >= '0' && text[i] <= '9') {}
        if (i == from) return false;
        // Rebuilt with a point, so a comma works too: ",25" becomes "0.25" and gives 250000000.
        // The fifth character is then a digit or absent, so parse_start_time cannot come back
        // here. Rounding may give a full 1000000000, which the total below absorbs.
        std::string decimal("0.");
        decimal.append(text.substr(from, i - from));
        if (!parse_start_time(decimal, &fraction)) return false;
    }
    int64_t offset = 0;  // seconds east of UTC
    if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        unsigned oh = 0, om = 0;
        // "+01:00" has its minutes at i + 4 and takes 6 characters, "+0100" at i + 3 and takes 5.
        const bool colon = i + 3 < text.size() && text[i + 3] == ':';
        if (!digits_at(text, i + 1, 2, &oh) || !digits_at(text, i + (colon ? 4 : 3), 2, &om) ||
            oh > 23 || om > 59)
            return false;
        offset = (text[i] == '-' ? -1 : 1) * static_cast<int64_t>(oh * 3600 + om * 60);
        i += colon ? 6 : 5;
    } else {
        return false;
    }
    if (i != text.size()) return false;
    // Time east of UTC is ahead, so the offset is subtracted: 23:13:20+01:00 is 22:13:20 UTC.
    const int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                            second - offset;
    // Signed until here because the offset can lead before the epoch: 1970-01-01T00:30:00+01:00 is
    // -1800 and is refused.
    if (seconds < 0 || seconds > 2147483647) return false;
    const uint64_t total = static_cast<uint64_t>(seconds) * 1000000000u + fraction;
    if (total > last_stamp_time) return false;
    *nanoseconds = total;
    return true;
}

}  // namespace

bool parse_start_time(std::string_view text, uint64_t* nanoseconds) {
    // A decimal number has no '-', so one in fifth place can only mean a date.
    if (text.size() > 4 && text[4] == '-') return parse_iso_time(text, nanoseconds);
    size_t i = 0;
    uint64_t seconds = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        seconds = seconds * 10 + static_cast<uint64_t>(text[i] - '0');
        // Tested after each digit, so a long row of digits cannot overflow.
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
            // ".25" adds 2 * 100000000 and 5 * 10000000. The tenth digit decides the rounding;
            // later ones must be digits but have no effect.
            if (place < 9) {
                fraction += d * scale;
                scale /= 10;
            } else if (place == 9) {
                round_up = d >= 5;
            }
        }
        if (round_up) ++fraction;  // 999999999 + 1 carries into the seconds
    }
    // `digits` counts both sides of the point, so "5." and ".5" pass while "." and an empty text
    // fail.
    if (digits == 0 || i != text.size()) return false;
    const uint64_t total = seconds * 1000000000u + fraction;
    if (total > last_stamp_time) return false;
    *nanoseconds = total;
    return true;
}

// Tests the last scan for the whole run, which holds as long as given stamps do not decrease.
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

// The file's description and its /tf_static message and clouds, which it
// points at.
struct described_file {
    // Points at `tf` and `clouds` below, and `tf` at tf_bytes, so the object is filled in place
    // and must not be copied or moved afterwards.
    mcap::file_description file;
    std::string tf_bytes;
    mcap::single_message tf;
    mcap::companion_stream clouds;
};

// `point_count` beams a scan.
void describe(const laser_scan_recording& recording, clipped_run run, int point_count,
              described_file& d) {
    d.file = {"ros2",    recording.library,       laser_scan_type,
              "ros2msg", laser_scan_definition(), recording.topic,
              "cdr",     ros2_channel_metadata};
    if (recording.cloud) {
        d.clouds = {point_cloud2_type, "ros2msg", point_cloud2_definition(), recording.cloud_topic,
                    "cdr", ros2_channel_metadata};
        // Room for a cloud with every beam; the writer sizes its chunks by it.
        d.clouds.largest =
            point_cloud2_cdr_size(recording.frame_id, static_cast<size_t>(point_count));
        d.clouds.fill = cloud_fill;
        d.file.companion = &d.clouds;
    }
    if (recording.tf == nullptr) return;
    uint64_t stamp = 0;
    // An empty run leaves the transform stamped 0.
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

// The clouds' context stays unset here, as the size is worked out without calling cloud_fill.
uint64_t laser_scan_mcap_size(const scan_store& store, clipped_run run,
                              const laser_scan_recording& recording) {
    const laser_scan_layout layout =
        laser_scan_layout_of(recording.frame_id.size(), store.point_count);
    described_file d;
    describe(recording, run, store.point_count, d);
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
        static_cast<unsigned char*>(fs.memory.allocate_zeroed(fs.memory.context, messages.layout.size));
    if (shared == nullptr) return mcap::write_result::no_memory;
    // Frees the shared block on every return below, including the one for a projection without
    // memory.
    struct release_shared {
        const file_system& fs;
        unsigned char* block;
        ~release_shared() { fs.memory.release(fs.memory.context, block); }
    } release{fs, shared};
    const laser_scan_constants constants = laser_scan_constants_of(store, recording.rate);
    write_laser_scan_shared(shared, messages.layout, recording.frame_id, constants);
    messages.shared = shared;
    messages.arrival = arrival;
    std::optional<laser_projection> projection;
    if (recording.cloud) {
        projection.emplace(fs, constants, store.point_count);
        if (!*projection) return mcap::write_result::no_memory;
        messages.projection = &*projection;
    }

    const mcap::message_stream stream{&messages,
                                      static_cast<uint64_t>(run.count()),
                                      messages.layout.size,
                                      message_time,
                                      message_sequence,
                                      message_fill,
                                      arrival != nullptr ? message_wait : nullptr};
    described_file d;
    describe(recording, run, store.point_count, d);
    // describe leaves this unset; cloud_fill reads the same block as the scan callbacks.
    d.clouds.context = &messages;
    return mcap::write_file(out, d.file, stream, options_of(recording));
}

}  // namespace scanlist
