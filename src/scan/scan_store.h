// The scan store: every scan of one scan file, held in memory at once.
//
// Scan file (little-endian, no magic, no count):
//   offset 0   float angular_range        degrees
//   offset 4   float angular_resolution   degrees
//   offset 8   float unit                 divisor from raw value to length
//   then records of 4 + 2 * point_count bytes: a 4-byte record_prefix and
//   point_count signed 16-bit range values. Record 0 is never loaded; record
//   k (k >= 1) becomes scan number k - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/file_system.h"
#include "scan/little_endian.h"

namespace scanlist {

constexpr int max_points_per_scan = 1440;
constexpr int scan_header_size = 12;
constexpr int record_prefix_size = 4;

struct scan_header {
    float angular_range;
    float angular_resolution;
    float unit;
};

struct scan_store {
    float angular_range = 0;
    float angular_resolution = 0;
    float unit = 0;
    double angle_step = 0;   // angular_resolution in radians (scan/beam_table.h)
    double start_angle = 0;  // angle of beam 0 in radians
    int16_t point_count = 0;
    int32_t scan_count = 0;

    // One zero-filled block of slots, each one record of the file in size
    // (record_size bytes: the prefix, then point_count values).
    unsigned char* slots = nullptr;
    size_t record_size = 0;

    // Range value of beam i (0 <= i < point_count) of scan k (0 <= k < scan_count).
    int16_t range_value(int32_t k, int i) const {
        return value_at(scan_values(k), i);
    }
    // Start of the values of scan k: point_count little-endian int16 values.
    const unsigned char* scan_values(int32_t k) const {
        return slots + static_cast<size_t>(k) * record_size + record_prefix_size;
    }
    // Scan k's record prefix, as the file has it.
    uint32_t prefix(int32_t k) const { return le_u32(slots + static_cast<size_t>(k) * record_size); }

    // Record 0, which is no scan, where the load was asked to keep it:
    // the file's bytes of it, fewer where the file ends inside it. A
    // recording written back needs it to be its source byte for byte.
    unsigned char first_record[record_prefix_size + 2 * max_points_per_scan] = {};
    size_t first_record_size = 0;
};

// The header's derived geometry, exactly as the loader computes it. The
// beam count is angular_range / angular_resolution + 1 in double precision,
// truncated toward zero when a 32-bit integer holds it (otherwise there is
// none), and then only its low 16 bits are kept.
struct scan_geometry {
    bool valid;           // point_count in 1 .. max_points_per_scan
    int16_t point_count;  // low 16 bits of the truncated quotient
    double angle_step;
    double start_angle;
    bool counted;         // the quotient fits 32 bits: whole_count and point_count hold it
    int32_t whole_count;  // the truncated quotient before the wrap (when counted)
};
scan_geometry derive_geometry(const scan_header& header);

// Where a file of `file_size` (>= scan_header_size) bytes puts its scans,
// for records of `point_count` (1 .. max_points_per_scan) beams, exactly as
// load_scan_file counts them: record 0 is skipped, the records after it
// fill one slot each (the 12 header bytes count towards the records, so
// there is one slot fewer than whole records of the file size), and a last
// record cut short by at most 12 bytes is a scan padded with zeros.
struct scan_layout {
    uint64_t record_size;     // 4 + 2 * point_count
    uint64_t slot_count;      // slots the store allocates
    uint64_t loaded_bytes;    // bytes read into them
    uint64_t scan_count;      // scans those bytes fill, whole or in part
    uint64_t trailing_bytes;  // bytes after the last whole record: (file_size - 12) mod record_size
    bool padded;              // the trailing bytes are the last scan, padded with zeros
};
scan_layout layout_of(uint64_t file_size, int16_t point_count);

// What a scan file is before its records are read, and why a load fails.
enum class scan_file_problem {
    none,
    cannot_open,       // missing, not permitted, or no regular file
    cannot_size,       // its size cannot be had
    too_short,         // shorter than the header
    cannot_read,       // a read failed
    no_beam_count,     // the header gives no point_count of 1 .. max_points_per_scan
    too_many_records,  // more scans than a store can count or address
    no_memory,         // the store cannot be allocated
    shrank,            // the reads ended before the size taken at the open
};
struct scan_file_facts {
    scan_file_problem problem = scan_file_problem::cannot_open;
    uint64_t file_size = 0;   // from cannot_size on
    scan_header header{};     // from cannot_read on
    scan_geometry geometry{};
    scan_layout layout{};     // from too_many_records on
    // shrank: the size taken at the open less the offset at which the
    // reads found the file to end (record 0 is skipped unread, so a file
    // cut inside it is taken to end where the records begin).
    uint64_t missing_bytes = 0;
    // cannot_open, cannot_size, cannot_read: the failing call's error
    // number (file_access::last_error), 0 when the system named no cause.
    int error = 0;
};

// Empties the store: no slots, scan_count 0. Header fields and angles stay.
void reset_scan_store(scan_store& store);

// The loader's checks of a file of `facts.file_size` bytes whose header is
// the 12 bytes at `header`, in the loader's order: its header, geometry and
// layout into `facts`; false, with the problem (no_beam_count or
// too_many_records), when no store can be made of it. Any source of a
// scan file's bytes (a file, memory) is judged by the same rules.
bool examine_header(const unsigned char* header, scan_file_facts& facts);

// The store's header fields, geometry and slots from what examine_header
// found; scan_count is the caller's.
void fill_store(scan_store& store, const scan_file_facts& facts, unsigned char* slots);

// Loads the scan file at `path` into an empty store. Returns 1 on success
// (store.scan_count scans loaded); returns 0 and leaves the store empty when the file cannot be opened, is not a regular
// file, is shorter than the header, has a header that gives no usable
// point_count, meets a read error, delivers fewer bytes than the size
// taken when it was opened (it shrank while it was read), or the slots
// cannot be allocated. A file that grows meanwhile is read up to that size.
// With `facts`, what was found is stored there, the reason of a failure
// and the system's error number included. Reports nothing.
// With `keep_first_record`, record 0 is read into store.first_record
// instead of skipped (one read more; a failed one fails the load).
int load_scan_file(scan_store& store, const char* path, const file_system& fs,
                   scan_file_facts* facts = nullptr, bool keep_first_record = false);

// Told of a load's progress, on the loading thread, so scans can be used
// while later ones are still being read. `started` comes once, when the
// slots are allocated and before any record is read: `store` then holds
// the header, the geometry and the slots, and `expected_scans` is the scan
// count the file's size promises (the store's scan_count is not final
// until the load returns). `arrived` follows each read with the number of
// bytes of the slots filled so far: the records they hold are complete and
// never written again. If the load fails after `started` (a read fails or
// the file shrank), `failed` comes before the slots are released and
// returns once nothing reads them any more. None of them may change the
// store.
struct load_observer {
    void* context;
    void (*started)(void* context, const scan_store& store, int32_t expected_scans);
    void (*arrived)(void* context, uint64_t filled_bytes);
    void (*failed)(void* context);
};

// load_scan_file, reading the records in steps of a few megabytes and
// telling `observer` of each.
int load_scan_file_observed(scan_store& store, const char* path, const file_system& fs,
                            const load_observer& observer, scan_file_facts* facts = nullptr,
                            bool keep_first_record = false);

// Frees the slots if present, then empties the store.
void release_scan_store(scan_store& store, const file_system& fs);

}  // namespace scanlist
