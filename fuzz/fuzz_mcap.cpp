// Arbitrary bytes as a scan file, through the MCAP export, and the file it
// writes through the tests' own MCAP reader (tests/mcap/mcap_walker.h).
//
// Input: 2 bytes of options (bits 0-1 the compression: none, zstd and LZ4
// at their standard levels, or a level the input's size picks, one of
// zstd's 19 and LZ4's 12 in turn, for the first few kilobytes of the run's
// records only, since zstd's highest compress a few megabytes a second);
// bits 2-5 the chunk size, 2^(bits + 6) bytes of records, or 1 MiB for 15;
// bits 6-7 and 8-10 the frame id's and the topic's length, 0..3 and 0..7;
// bits 11-15 the rate, 2^(bits - 8) scans a second), 8 bytes of scan
// numbers (first, last as little-endian int32), then the scan file. On
// every input that loads, the file must be a valid MCAP file (the walker's
// every check: records, CRCs, indexes, summary) that holds one message per
// scan of the clipped run, each of the LaserScan's size, in time order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "export/laser_scan_cdr.h"
#include "export/mcap_export.h"
#include "fuzz_file_system.h"
#include "mcap_walker.h"
#include "platform/thread_limit.h"
#include "scan/scan_selection.h"
#include "scan/scan_store.h"

namespace {

using namespace scanlist;
using namespace scanlist_fuzz;

void check(bool condition) {
    if (!condition) std::abort();
}

// Every level of zstd, then of LZ4, by `size`: any level is a byte more or
// less of input away. Returns the method and sets `level`.
mcap::compression pick_level(size_t size, int& level) {
    const mcap::level_range zstd = mcap::compression_levels(mcap::compression::zstd);
    const mcap::level_range lz4 = mcap::compression_levels(mcap::compression::lz4);
    const int zstd_levels = zstd.highest - zstd.lowest + 1;
    const int pick =
        static_cast<int>(size % static_cast<size_t>(zstd_levels + lz4.highest - lz4.lowest + 1));
    if (pick < zstd_levels) {
        level = zstd.lowest + pick;
        return mcap::compression::zstd;
    }
    level = lz4.lowest + pick - zstd_levels;
    return mcap::compression::lz4;
}

// Records the picked levels compress at most (whole scans, at least one).
constexpr int64_t picked_records = 4096;

// The output of every input in one string whose room stays, so the file
// grows into memory the last inputs already touched.
std::string& kept_output() {
    static std::string output;
    return output;
}

}  // namespace

// One thread: the same bytes as several (the unit tests compare them),
// and no thread started per input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_thread_limit(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    const unsigned options = data[0] | data[1] << 8;
    laser_scan_recording recording;
    const bool picked = (options & 3) == 3;
    recording.method = static_cast<mcap::compression>((options & 3) % 3);
    if (picked) recording.method = pick_level(size, recording.level);
    const unsigned chunk_code = (options >> 2) & 15;
    recording.chunk_bytes = chunk_code == 15 ? size_t{1} << 20 : size_t{1} << (chunk_code + 6);
    static const char names[] = "abcdefg";
    recording.frame_id = std::string_view(names, (options >> 6) & 3);
    recording.topic = std::string_view(names, (options >> 8) & 7);
    recording.rate = std::ldexp(1.0, static_cast<int>(options >> 11) - 8);
    const int32_t first = read_i32(data + 2), last = read_i32(data + 6);

    fuzz_files f;
    f.input = data + 10;
    f.input_size = size - 10;
    f.output.swap(kept_output());
    struct give_back {
        fuzz_files& f;
        ~give_back() { f.output.swap(kept_output()); }
    } keep_room{f};
    const file_system fs = fuzz_file_system(f, true);

    scan_store store;
    reset_scan_store(store);
    if (load_scan_file(store, "in", fs) == 0) return 0;
    clipped_run scans = clip_scan_run(scan_run{first, last}, store);
    const size_t message_size =
        laser_scan_layout_of(recording.frame_id.size(), store.point_count).size;
    if (picked)
        scans.to = std::min(
            scans.to,
            scans.from + std::max<int64_t>(1, picked_records / static_cast<int64_t>(message_size)) -
                1);
    if (laser_scan_times_fit(recording, scans)) {
        file_handle* file = fs.outputs.open_write(fs.outputs.context, "out");
        {
            // Its buffer sized as scantool sizes it, by the writer's estimate.
            output_file out(fs, file,
                            static_cast<size_t>(laser_scan_mcap_size(store, scans, recording)));
            check(write_laser_scan_mcap(out, store, scans, recording) == mcap::write_result::ok);
            check(out.finish());
        }
        check(f.open == 0);
        mcap_check::contents mcap;
        check(mcap_check::walk(f.output, mcap).empty());
        check(mcap.messages.size() == static_cast<uint64_t>(scans.count()));
        uint64_t previous = 0;
        for (size_t k = 0; k < mcap.messages.size(); ++k) {
            const mcap_check::message& m = mcap.messages[k];
            check(m.data.size() == message_size);
            check(m.sequence == static_cast<uint32_t>(scans.from + static_cast<int64_t>(k)));
            check(m.log_time >= previous && m.publish_time == m.log_time);
            previous = m.log_time;
        }
        if (recording.method == mcap::compression::none)
            check(f.output.size() == laser_scan_mcap_size(store, scans, recording));
    }
    release_scan_store(store, fs);
    return 0;
}
