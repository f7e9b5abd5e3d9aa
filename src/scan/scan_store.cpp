#include "scan/scan_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "scan/beam_table.h"

namespace scanlist {

namespace {

// Fills `buffer` from the current position until it is full or the file
// ends: the number of bytes delivered, or -1 on a read error.
int64_t read_fully(const file_system& fs, file_handle* file, unsigned char* buffer,
                   uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        uint64_t want = size - done;
        if (want > std::numeric_limits<size_t>::max()) want = std::numeric_limits<size_t>::max();
        int64_t got = fs.files.read(fs.files.context, file, buffer + done, static_cast<size_t>(want));
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

scan_geometry derive_geometry(const scan_header& header) {
    scan_geometry g{};
    // Double precision throughout: a resolution stored as the float nearest
    // 0.1 must give 100 / 0.1 + 1 = 1000.99998..., hence 1000 beams.
    double range = header.angular_range;
    double resolution = header.angular_resolution;
    g.angle_step = angle_step_of(resolution);
    g.start_angle = start_angle_of(range, beam_frame::listing);
    double quotient = range / resolution + 1.0;
    // The truncation must be defined: reject what no 32-bit integer holds.
    if (!(quotient > -2147483649.0 && quotient < 2147483648.0)) return g;
    g.counted = true;
    auto whole = static_cast<int32_t>(quotient);
    g.whole_count = whole;
    // Only the low 16 bits are kept, so 65536 + 361 beams reads as 361.
    g.point_count = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(whole)));
    g.valid = g.point_count >= 1 && g.point_count <= max_points_per_scan;
    return g;
}

void reset_scan_store(scan_store& store) {
    store.first_record_size = 0;
    store.slots = nullptr;
    store.record_size = 0;
    store.scan_count = 0;
}

scan_layout layout_of(uint64_t file_size, int16_t point_count) {
    scan_layout layout{};
    layout.record_size = 2 * static_cast<uint64_t>(point_count) + 4;
    const uint64_t r = layout.record_size;
    // Record 0 is skipped, so the file holds one slot fewer than it has
    // whole records; a trailing fragment may still fill the last slot.
    const uint64_t whole_records = file_size / r;
    layout.slot_count = whole_records == 0 ? 0 : whole_records - 1;
    const uint64_t after_record_0 =
        file_size >= scan_header_size + r ? file_size - scan_header_size - r : 0;
    layout.loaded_bytes = std::min(layout.slot_count * r, after_record_0);
    // A record cut short at the end still counts as a scan.
    layout.scan_count = (layout.loaded_bytes + r - 1) / r;
    layout.trailing_bytes = (file_size - scan_header_size) % r;
    layout.padded = layout.loaded_bytes % r != 0;
    return layout;
}

bool examine_header(const unsigned char* header, scan_file_facts& facts) {
    facts.header = {le_float(header), le_float(header + 4), le_float(header + 8)};
    facts.geometry = derive_geometry(facts.header);
    facts.problem = scan_file_problem::no_beam_count;
    if (!facts.geometry.valid) return false;
    facts.layout = layout_of(facts.file_size, facts.geometry.point_count);
    facts.problem = scan_file_problem::too_many_records;
    if (facts.layout.slot_count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        facts.layout.slot_count * facts.layout.record_size > std::numeric_limits<size_t>::max())
        return false;
    facts.problem = scan_file_problem::none;
    return true;
}

void fill_store(scan_store& store, const scan_file_facts& facts, unsigned char* slots) {
    store.angular_range = facts.header.angular_range;
    store.angular_resolution = facts.header.angular_resolution;
    store.unit = facts.header.unit;
    store.angle_step = facts.geometry.angle_step;
    store.start_angle = facts.geometry.start_angle;
    store.point_count = facts.geometry.point_count;
    store.record_size = static_cast<size_t>(facts.layout.record_size);
    store.slots = slots;
}

namespace {

// The size, header, geometry and layout of an open scan file; false, with
// the problem, when no store can be made of it.
bool examine(const file_system& fs, file_handle* file, scan_file_facts& facts) {
    facts.problem = scan_file_problem::cannot_size;
    if (!fs.files.file_size(fs.files.context, file, &facts.file_size)) {
        facts.error = last_error_of(fs);
        return false;
    }
    facts.problem = scan_file_problem::too_short;
    if (facts.file_size < scan_header_size) return false;
    unsigned char raw[scan_header_size];
    const int64_t got = read_fully(fs, file, raw, scan_header_size);
    if (got < 0) {
        facts.problem = scan_file_problem::cannot_read;
        facts.error = last_error_of(fs);
        return false;
    }
    if (got != scan_header_size) {
        // The size said the header is there: the file lost it since.
        facts.problem = scan_file_problem::shrank;
        facts.missing_bytes = facts.file_size - static_cast<uint64_t>(got);
        return false;
    }
    return examine_header(raw, facts);
}

// The first read is small, so a listing can start at once; later ones are
// larger, so the reads cost no more than one large read would.
constexpr uint64_t first_step = uint64_t{1} << 20;
constexpr uint64_t largest_step = uint64_t{8} << 20;

// What reading the records delivered: the bytes, or -1 with the error;
// told when the observer has been told of the slots (and so must hear
// of a failure).
struct records_read {
    int64_t got = -1;
    int error = 0;
    bool told = false;
};

// Up to `promised` bytes into slots in steps that grow from first_step to
// largest_step, telling the observer of each read as soon as it is in,
// however short.
records_read read_in_steps(const file_system& fs, file_handle* file, unsigned char* slots,
                           uint64_t promised, const load_observer& observer) {
    uint64_t filled = 0, step = first_step;
    for (;;) {
        const uint64_t want = std::min(step, promised - filled);
        const int64_t part =
            want > 0 ? fs.files.read(fs.files.context, file, slots + filled, static_cast<size_t>(want)) : 0;
        if (part < 0) return {-1, last_error_of(fs), true};
        if (part == 0) return {static_cast<int64_t>(filled), 0, true};
        filled += static_cast<uint64_t>(part);
        observer.arrived(observer.context, filled);
        step = std::min(step * 2, largest_step);
    }
}

// Records 1.. into their slots. The slots are as large as the records and
// follow one another, so they land with a few large reads, or with the
// observer's steps once it has the store to follow.
records_read read_records(scan_store& store, const file_system& fs, file_handle* file,
                          const scan_file_facts& facts, unsigned char* slots,
                          const load_observer* observer) {
    // The bytes the size promised: no more are read (a file that grows is
    // read as it was opened), and fewer fail the load (it shrank).
    const uint64_t promised = facts.layout.loaded_bytes;
    if (!fs.files.seek(fs.files.context, file, scan_header_size + facts.layout.record_size))
        return {-1, last_error_of(fs), false};
    if (observer == nullptr) {
        const int64_t got = read_fully(fs, file, slots, promised);
        return {got, got < 0 ? last_error_of(fs) : 0, false};
    }
    fill_store(store, facts, slots);
    store.scan_count = static_cast<int32_t>(facts.layout.scan_count);
    observer->started(observer->context, store, store.scan_count);
    return read_in_steps(fs, file, slots, promised, *observer);
}

// Why a read that delivered less than the size promised failed.
void note_short_read(scan_file_facts& facts, const records_read& read) {
    if (read.got < 0) {
        facts.problem = scan_file_problem::cannot_read;
        facts.error = read.error;
        return;
    }
    // Not the short last record the size foretold: that one ends where the
    // size says. The reads found the end at the start of record 1 plus
    // what they delivered.
    facts.problem = scan_file_problem::shrank;
    facts.missing_bytes = facts.file_size - (scan_header_size + facts.layout.record_size +
                                             static_cast<uint64_t>(read.got));
}

// The slots of the whole block and the bytes read into them.
struct loaded_slots {
    unsigned char* slots = nullptr;
    uint64_t bytes = 0;
};

// The block of slots, filled from the file; nothing, with the problem in
// facts, when the block cannot be had or read in full (the block is then
// released and the store emptied).
std::optional<loaded_slots> load_slots(scan_store& store, const file_system& fs, file_handle* file,
                                       scan_file_facts& facts, const load_observer* observer) {
    const uint64_t block_size = facts.layout.slot_count * facts.layout.record_size;
    auto* slots = static_cast<unsigned char*>(
        fs.memory.allocate_zeroed(fs.memory.context, static_cast<size_t>(block_size)));
    if (slots == nullptr) {
        facts.problem = scan_file_problem::no_memory;
        return std::nullopt;
    }
    const records_read read = read_records(store, fs, file, facts, slots, observer);
    if (read.got >= 0 && static_cast<uint64_t>(read.got) >= facts.layout.loaded_bytes)
        return loaded_slots{slots, static_cast<uint64_t>(read.got)};
    if (read.told) observer->failed(observer->context);
    reset_scan_store(store);
    fs.memory.release(fs.memory.context, slots);
    note_short_read(facts, read);
    return std::nullopt;
}

// Record 0 into store.first_record, from the header's end: as many of
// its bytes as the file holds. false, with the problem, on a read error.
bool read_first_record(scan_store& store, const file_system& fs, file_handle* file,
                       scan_file_facts& facts) {
    const uint64_t size = std::min<uint64_t>(facts.layout.record_size, facts.file_size - scan_header_size);
    const int64_t got = read_fully(fs, file, store.first_record, size);
    if (got < 0) {
        facts.problem = scan_file_problem::cannot_read;
        facts.error = last_error_of(fs);
        return false;
    }
    store.first_record_size = static_cast<size_t>(got);
    return true;
}

int load(scan_store& store, const char* path, const file_system& fs, scan_file_facts* facts_out,
         const load_observer* observer, bool keep_first_record) {
    scan_file_facts local;
    scan_file_facts& facts = facts_out != nullptr ? *facts_out : local;
    facts = scan_file_facts{};
    scoped_file file(fs, fs.files.open_read(fs.files.context, path));
    if (!file) {
        facts.error = last_error_of(fs);
        return 0;
    }
    if (!examine(fs, file.get(), facts)) return 0;
    if (keep_first_record && !read_first_record(store, fs, file.get(), facts)) return 0;

    const uint64_t record_size = facts.layout.record_size;
    loaded_slots block;  // none when the file holds no slot
    if (facts.layout.slot_count * record_size > 0) {
        const std::optional<loaded_slots> loaded =
            load_slots(store, fs, file.get(), facts, observer);
        if (!loaded) return 0;
        block = *loaded;
    }
    // The input was read completely; an error closing it loses nothing.
    file.close();

    fill_store(store, facts, block.slots);
    // A record cut short at the end (as the size says) still counts as a
    // scan; its missing values stay 0 from the zero-filled block.
    store.scan_count = static_cast<int32_t>((block.bytes + record_size - 1) / record_size);
    return 1;
}

}  // namespace

int load_scan_file(scan_store& store, const char* path, const file_system& fs,
                   scan_file_facts* facts, bool keep_first_record) {
    return load(store, path, fs, facts, nullptr, keep_first_record);
}

int load_scan_file_observed(scan_store& store, const char* path, const file_system& fs,
                            const load_observer& observer, scan_file_facts* facts,
                            bool keep_first_record) {
    return load(store, path, fs, facts, &observer, keep_first_record);
}

void release_scan_store(scan_store& store, const file_system& fs) {
    if (store.slots != nullptr) fs.memory.release(fs.memory.context, store.slots);
    reset_scan_store(store);
}

}  // namespace scanlist
