// Damage in a scan file's records, found from its bytes alone (no I/O):
// where the 4-byte record prefixes stop following their pattern (a
// counter by one in the recordings of the sensor's logger), the records
// are walked again from the next place the pattern holds, so bytes
// inserted into or lost from a record, a second header (recordings
// joined), runs of zeroed records (lost sectors) and a cut tail are each
// found with their byte offset and size. The walk also says which bytes
// are whole records it can trust, for a repair.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scan/scan_store.h"

namespace scanlist {

// What the prefixes of the first records do.
enum class prefix_pattern { constant, counter, increasing, other };

enum class damage_kind {
    inserted,      // size bytes that belong to no record, inside or before the record at offset
    lost,          // size bytes of the record at offset are missing: it is shorter
    inner_header,  // a header at offset (same_header: the file's own)
    zeroed_run,    // size bytes of records all zero from offset
    cut_tail,      // the last size bytes are a record cut short
    counter_gap,   // the counter skips size values before the record at offset: scans dropped
};

struct damage {
    damage_kind kind;
    uint64_t offset;  // in the file
    uint64_t size;    // bytes
    int64_t scan;     // the scan number the loader gives the record at offset (-1: record 0)
    bool same_header = false;
};

// One stretch of the file as the walk takes it, in order, covering it.
enum class stretch_kind { header, record, zeroed, dropped };
struct stretch {
    stretch_kind kind;
    uint64_t offset;
    uint64_t size;
    uint32_t record_size = 0;  // header and record: the geometry they belong to
};

struct damage_report {
    bool walked = false;  // false: the header gives no records to walk
    prefix_pattern pattern = prefix_pattern::other;
    std::vector<damage> found;
    std::vector<stretch> stretches;
};

// The damage of the scan file `bytes` (header first). Pure: the same
// bytes always give the same report.
damage_report find_damage(std::span<const unsigned char> bytes);

}  // namespace scanlist
