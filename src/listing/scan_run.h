// What both listing forms share: open, header block, one title line and
// one body line per scan of the clipped run, finish.
#pragma once

#include <algorithm>
#include <cstdint>

#include "listing/listing.h"
#include "listing/number_format.h"

namespace scanlist {

template <class Body>
int write_scan_run(const scan_store& store, const char* path, int32_t first, int32_t last,
                   const file_system& fs, Body&& body) {
    file_handle* file = open_listing(path, fs);
    if (file == nullptr) return 0;
    listing_output out(fs, file);
    write_listing_header(out, store);
    // 64-bit bounds: no slot outside the store, and no overflow at INT32_MAX.
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(last, int64_t{store.scan_count} - 1);
    for (int64_t s = from; s <= to && !out.failed(); ++s) {
        char* at = out.reserve(32);
        std::memcpy(at, "Scan #", 6);
        at += 6;
        at += format_int(static_cast<int32_t>(s), at);
        at[0] = '\r';
        at[1] = '\n';
        out.commit(at + 2);
        body(out, static_cast<int32_t>(s));
        out.put_line_end();
    }
    if (!out.finish()) {
        report(fs, "Write data file failure : %s", path);
        return 0;
    }
    return 1;
}

}  // namespace scanlist
