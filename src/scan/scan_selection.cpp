#include "scan/scan_selection.h"

#include <algorithm>

namespace scanlist {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

clipped_run clip_scan_run(scan_run run, const scan_store& store) {
    return {std::max<int64_t>(run.first, 0),
            std::min<int64_t>(run.last, int64_t{store.scan_count} - 1)};
}

int32_t read_scan_number(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '+' || *text == '-') ++text;
    uint32_t value = 0;  // unsigned: wraps modulo 2^32 without overflow
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

scan_run resolve_scan_run(int32_t stno, int32_t edno, int32_t scan_count) {
    return {stno == -1 ? 0 : stno, edno == -1 ? scan_count - 1 : edno};
}

run_choice choose_scan_run(int32_t stno, int32_t edno, const scan_store& store) {
    const scan_run run = resolve_scan_run(stno, edno, store.scan_count);
    const bool limited =
        run.first <= run.last && (run.first < 0 || run.last > store.scan_count - 1);
    return {run, limited, store.scan_count};
}

run_choice choose_scan_run(const char* stno_word, const char* edno_word, const scan_store& store) {
    return choose_scan_run(stno_word != nullptr ? read_scan_number(stno_word) : -1,
                           edno_word != nullptr ? read_scan_number(edno_word) : -1, store);
}

scan_run scan_numbers_of(scan_choice choice, int32_t scan_count) {
    // A given number is never negative (the front ends refuse one), so -1
    // only ever stands for "the first" or "the last". Without a last scan,
    // a first past the last scan is a run of that one scan, so it is said
    // to be limited rather than passed over in silence.
    const bool from_beyond = choice.has_from && choice.from > scan_count - 1;
    const int32_t last = choice.has_to ? choice.to : from_beyond ? choice.from : -1;
    return {choice.has_from ? choice.from : -1, last};
}

}  // namespace scanlist
