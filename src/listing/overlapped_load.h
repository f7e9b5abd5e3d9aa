// One way to write an output while its input still loads, for every
// conversion that can: the output is staged beside its target, a thread
// of its own starts writing as soon as the loader has the header and the
// slots, each scan is read once it has arrived, and the caller puts the
// output in place (or drops it) after the load. scanlist's listing and
// scantool's exports differ only in their writer_plan.
#pragma once

#include <cstdint>
#include <optional>
#include <thread>

#include "output/output_file.h"
#include "platform/file_system.h"
#include "scan/scan_arrival.h"
#include "scan/scan_store.h"

namespace scanlist {

// What is written, told on the loading thread; `context` is the caller's.
struct writer_plan {
    void* context;
    // The load has begun: `early` holds the header, the geometry and the
    // slots, and the file's size promises `expected` scans. The size of
    // buffer the output wants in `size`; false to write nothing now (the
    // caller then converts after the load).
    bool (*plan)(void* context, const scan_store& early, int32_t expected, uint64_t* size);
    // The output is open and its writer about to start (a front end shows
    // its progress line); nullptr: nothing to do.
    void (*opened)(void* context, uint64_t size);
    // On the writer's thread: writes the whole output, reading scan s of
    // `early` once `arrival` has it. False when it could not (the arrival
    // abandoned, no memory for its tables).
    bool (*write)(void* context, output_file& out, const scan_store& early, scan_arrival& arrival);
};

class overlapped_load {
public:
    // `staged`: the output opened by open_staged, owned from here on.
    overlapped_load(const file_system& fs, file_handle* staged, const writer_plan& writer)
        : fs_(fs), staged_(staged), writer_(writer) {}
    overlapped_load(const overlapped_load&) = delete;
    overlapped_load& operator=(const overlapped_load&) = delete;
    ~overlapped_load() {
        stop();
        drop();
    }

    // Loads `path` into `store` (empty) while the writer writes; the
    // loader's result (1 or 0). After a failed load the writer has
    // stopped.
    int load(scan_store& store, const char* path, scan_file_facts* facts);

    // After a successful load, which found exactly the scans the file's
    // size promised (a file that shrank fails the load): the last scans
    // (a padded one included), then the writer's end. True when the writer
    // ran through the load; written() then says whether it wrote all of
    // the output, which output() holds, unfinished.
    bool complete(const scan_store& loaded);
    // complete's first half: the writer has the last scans, and the
    // caller may read the store beside it before complete waits for it.
    void hand_over(const scan_store& loaded);
    bool written() const { return written_; }
    // Whether the writer runs (or ran) beside the load.
    bool writing() const { return thread_.joinable(); }
    output_file& output() { return *out_; }

    // Lets the writer go without the scans it waits for, and waits for it.
    void stop();
    // Nothing of the output is kept, whoever holds it.
    void drop();

private:
    static overlapped_load& self(void* context) { return *static_cast<overlapped_load*>(context); }
    static void started(void* context, const scan_store& store, int32_t expected);
    static void arrived(void* context, uint64_t filled_bytes);
    static void failed(void* context);

    const file_system& fs_;
    file_handle* staged_;  // until the output_file owns it
    writer_plan writer_;
    scan_arrival arrival_;
    scan_store early_{};  // the store as the load began: header, geometry, slots
    size_t record_size_ = 1;
    std::optional<output_file> out_;
    std::thread thread_;
    bool written_ = false;
};

}  // namespace scanlist
