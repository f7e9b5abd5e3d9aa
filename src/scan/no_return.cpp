#include "scan/no_return.h"

#include <algorithm>

namespace scanlist {

greatest_reading find_greatest_reading(const scan_store& store, clipped_run run,
                                       no_return_rule rule) {
    greatest_reading r;
    const int64_t from = std::max<int64_t>(run.from, 0);
    const int64_t to = std::min<int64_t>(run.to, int64_t{store.scan_count} - 1);
    if (from > to) return r;
    const int n = store.point_count;
    r.beams = static_cast<uint64_t>(to - from + 1) * static_cast<uint64_t>(n);
    // One pass for the greatest and its count, one more for what lies below.
    int greatest = -32769;
    uint64_t count = 0;
    for (int64_t s = from; s <= to; ++s) {
        const unsigned char* values = store.scan_values(static_cast<int32_t>(s));
        for (int i = 0; i < n; ++i) {
            const auto v = value_at(values, i);
            if (rule(v)) continue;
            if (v > greatest) {
                greatest = v;
                count = 0;
            }
            count += v == greatest;
        }
    }
    if (count == 0) return r;
    r.any = true;
    r.greatest = static_cast<int16_t>(greatest);
    r.greatest_beams = count;
    int next = 0;
    for (int64_t s = from; s <= to; ++s) {
        const unsigned char* values = store.scan_values(static_cast<int32_t>(s));
        for (int i = 0; i < n; ++i) {
            const auto v = value_at(values, i);
            if (!rule(v) && v < greatest && v > next) next = v;
        }
    }
    r.has_next = next > 0;
    r.next = static_cast<int16_t>(next);
    return r;
}

bool looks_like_no_echo(const greatest_reading& r) {
    if (!r.any || !r.has_next || r.greatest <= 0) return false;
    const bool pile = r.greatest_beams >= 2 &&
                      (r.greatest_beams >= no_echo_least_beams ||
                       r.greatest_beams * 100 >= r.beams * no_echo_least_percent);
    return pile && int32_t{r.greatest} >= 2 * int32_t{r.next};
}

}  // namespace scanlist
