// The size of text without writing it: a sink that counts what is
// committed, and a run's size measured on a sample of its scans.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "output/output_file.h"
#include "scan/scan_selection.h"

namespace scanlist {

// A sink that keeps nothing and counts what is committed, for any writer
// of reserve/commit (at most output_file::max_reserve at a time).
class counting_sink {
public:
    char* reserve(size_t) { return scratch_; }
    void commit(char* end) { bytes_ += static_cast<uint64_t>(end - scratch_); }
    // Counts bytes measured without reserve/commit.
    void add(uint64_t bytes) { bytes_ += bytes; }
    uint64_t bytes() const { return bytes_; }

private:
    char scratch_[output_file::max_reserve + 64];
    uint64_t bytes_ = 0;
};

// Up to `samples` scans spread evenly over the run, each measured by
// `body(sink, s)`; the total scaled to the whole run.
template <class Body>
uint64_t estimate_run_size(clipped_run scans, const Body& body, int64_t samples = 64) {
    const int64_t count = scans.count();
    if (count <= 0) return 0;
    const int64_t taken = std::min(count, samples);
    counting_sink sink;
    for (int64_t k = 0; k < taken; ++k)
        body(sink, static_cast<int32_t>(scans.from + k * count / taken));
    return sink.bytes() / static_cast<uint64_t>(taken) * static_cast<uint64_t>(count) +
           sink.bytes() % static_cast<uint64_t>(taken);
}

}  // namespace scanlist
