/*
 * Draws and erases a single line of progress on the console. add counts bytes and decides by the
 * clock whether to draw; draw has progress_text format the line and remembers its width, which the
 * next draw and finish need to blank it out. Once finish has run, the meter stays silent.
 */
#include "tool/progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace scanlist::tool {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

size_t progress_text(char* out, size_t room, const char* label, uint64_t done, uint64_t expected,
                     double elapsed) {
    // Stands when the expected size is 0 or has been reached. Otherwise the share is cut down, not
    // rounded: 199 of 200 bytes is 99.5 and shows 99.
    unsigned percent = 99;
    if (expected > 0 && done < expected)
        percent = static_cast<unsigned>(static_cast<double>(done) * 100.0 / static_cast<double>(expected));
    // For very large counts the conversion to double can round the share up to 100.
    if (percent > 99) percent = 99;
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    char left[32];
    if (rate > 0 && done > 0) {
        // The comparison keeps the unsigned difference from wrapping when more than expected was
        // written. With 300 of 1000 MB done in 3 s, the rate is 100 MB/s and 7 s remain, shown as
        // 0:07; 3725 s would show as 1:02:05.
        const double remaining = expected > done ? static_cast<double>(expected - done) / rate : 0;
        const auto whole = static_cast<unsigned long long>(std::ceil(remaining));
        if (whole >= 3600)
            std::snprintf(left, sizeof left, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                          whole % 60);
        else
            std::snprintf(left, sizeof left, "%llu:%02llu", whole / 60, whole % 60);
    } else {
        std::snprintf(left, sizeof left, "--:--");
    }
    const int n = std::snprintf(out, room, "scantool: %s  %u%%  %.1f MB/s  %s left", label,
                                percent, rate / 1e6, left);
    // snprintf returns the length the full text would have had, so a cut text counts as room - 1.
    // room must be at least 1.
    return n < 0 ? 0 : (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1);
}

progress_meter::progress_meter(const file_system& fs, const char* label, uint64_t expected_bytes,
                               seconds_clock clock, double delay, double interval)
    : fs_(fs),
      label_(label),
      expected_(expected_bytes),
      clock_(clock),
      start_(clock()),
      delay_(delay),
      interval_(interval) {}

void progress_meter::add(uint64_t bytes) {
    if (finished_) return;
    done_ += bytes;
    const double now = clock_();
    if (now - start_ < delay_) return;
    // A negative last_draw_ means nothing was drawn yet, so the first line does not wait for the
    // interval.
    if (last_draw_ >= 0 && now - last_draw_ < interval_) return;
    draw(now);
}

void progress_meter::draw(double now) {
    char line[512];
    line[0] = '\r';
    // Holding back 80 bytes limits the text to 431 characters, so the blanks below and the buffer
    // in finish have room for any earlier width.
    size_t n = 1 + progress_text(line + 1, sizeof line - 80, label_, done_, expected_, now - start_);
    const size_t text_width = n - 1;
    // Blanks over what a longer earlier line left.
    while (n - 1 < width_ && n < sizeof line) line[n++] = ' ';
    fs_.console.message(fs_.console.context, line, n);
    // Blanks are not counted, as they need no erasing. The minimum of 1 keeps shown() true after a
    // draw.
    width_ = text_width > 0 ? text_width : 1;
    last_draw_ = now;
}

void progress_meter::finish() {
    if (finished_) return;
    // Set first, so the destructor's call after an explicit finish does nothing.
    finished_ = true;
    if (width_ == 0) return;
    char line[600];
    size_t n = 0;
    line[n++] = '\r';
    for (size_t k = 0; k < width_ && n < sizeof line - 1; ++k) line[n++] = ' ';
    // The second return leaves the cursor at the start of the blanked line for whatever is written
    // next.
    line[n++] = '\r';
    fs_.console.message(fs_.console.context, line, n);
    width_ = 0;
}

}  // namespace scanlist::tool
