#include "scan/no_return.h"

#include <algorithm>
#include <thread>

#include "platform/thread_limit.h"

namespace scanlist {

namespace {

// One stretch of the run: its greatest return (`none` without one), the
// beams that hold it and the greatest positive return below it (0: none).
constexpr int none = -32769;  // below every int16
struct stretch_reading {
    int greatest = none;
    uint64_t count = 0;
    int next = 0;
};

stretch_reading read_stretch(const scan_store& store, int64_t from, int64_t to,
                             no_return_rule rule) {
    const int n = store.point_count;
    // A scan at a time, while it is in the nearest cache: its greatest
    // return, then, only where that reaches the greatest so far, its count
    // and what lies below it. Both loops are without a branch a value could
    // steer, which the compiler turns into vector code (a value equal to a
    // return is a return).
    const no_return_rule each = rule;  // a local copy: nothing in the loops can change it
    stretch_reading r;
    for (int64_t s = from; s <= to; ++s) {
        const unsigned char* values = store.scan_values(static_cast<int32_t>(s));
        int top = none;
        for (int i = 0; i < n; ++i) {
            const int v = value_at(values, i);
            top = std::max(top, each(static_cast<int16_t>(v)) ? none : v);
        }
        if (top == none) continue;
        if (top < r.greatest) {  // all of the scan lies below: its top stands for it
            r.next = std::max(r.next, std::max(top, 0));
            continue;
        }
        uint32_t in_scan = 0;
        int below = 0;
        for (int i = 0; i < n; ++i) {
            const int v = value_at(values, i);
            in_scan += v == top ? 1 : 0;
            below = std::max(below, !each(static_cast<int16_t>(v)) && v < top ? v : 0);
        }
        if (top == r.greatest) {
            r.count += in_scan;
            r.next = std::max(r.next, below);
        } else {  // a new greatest: the one before is now below it
            r.next = std::max(below, r.greatest == none ? 0 : std::max(r.greatest, 0));
            r.greatest = top;
            r.count = in_scan;
        }
    }
    return r;
}

// The stretches' reading as one: below the greatest of all, a stretch's
// own greatest return counts as well as what lies below it.
stretch_reading merged(const stretch_reading* parts, size_t count) {
    stretch_reading r;
    for (size_t k = 0; k < count; ++k) r.greatest = std::max(r.greatest, parts[k].greatest);
    for (size_t k = 0; k < count; ++k) {
        const stretch_reading& p = parts[k];
        if (p.greatest == none) continue;
        if (p.greatest == r.greatest) {
            r.count += p.count;
            r.next = std::max(r.next, p.next);
        } else {
            r.next = std::max(r.next, std::max(p.greatest, 0));
        }
    }
    return r;
}

// A stretch short enough that a thread would cost more than it saves.
constexpr uint64_t least_beams_a_thread = uint64_t{1} << 22;

}  // namespace

greatest_reading find_greatest_reading(const scan_store& store, clipped_run run,
                                       no_return_rule rule, const thread_leave* threads) {
    greatest_reading r;
    const int64_t from = std::max<int64_t>(run.from, 0);
    const int64_t to = std::min<int64_t>(run.to, int64_t{store.scan_count} - 1);
    if (from > to) return r;
    const uint64_t scans = static_cast<uint64_t>(to - from + 1);
    r.beams = scans * static_cast<uint64_t>(store.point_count);

    constexpr size_t most = 8;
    size_t parts = 1;
    if (threads != nullptr && threads->may_start_thread != nullptr)
        parts = std::min<size_t>({threads_for_run(most), most,
                                  static_cast<size_t>(r.beams / least_beams_a_thread) + 1,
                                  static_cast<size_t>(scans)});
    stretch_reading readings[most];
    std::thread helpers[most];
    const auto stretch = [&](size_t k) {
        const int64_t a = from + static_cast<int64_t>(scans * k / parts);
        const int64_t b = from + static_cast<int64_t>(scans * (k + 1) / parts) - 1;
        readings[k] = read_stretch(store, a, b, rule);
    };
    for (size_t k = 1; k < parts; ++k) {
        if (!threads->may_start_thread(threads->context)) break;
        try {
            helpers[k] = std::thread(stretch, k);
        } catch (...) {
            break;  // the calling thread reads what no helper took
        }
    }
    for (size_t k = 0; k < parts; ++k)
        if (!helpers[k].joinable()) stretch(k);
    for (size_t k = 1; k < parts; ++k)
        if (helpers[k].joinable()) helpers[k].join();

    const stretch_reading whole = merged(readings, parts);
    if (whole.greatest == none) return r;
    r.any = true;
    r.greatest = static_cast<int16_t>(whole.greatest);
    r.greatest_beams = whole.count;
    r.has_next = whole.next > 0;
    r.next = static_cast<int16_t>(whole.next);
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
