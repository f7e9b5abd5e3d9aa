// One line of progress on standard error for a long write: how much of
// the expected bytes is written, the rate and the time left, drawn once the
// run has taken `delay` seconds and redrawn at most every `interval`, and
// erased at the end, so a short run never shows one. The line is written
// through the file system's message (standard error); the caller decides
// whether there is a terminal to show it on.
//
//   scantool: out.csv  42%  812.4 MB/s  0:03 left
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace scanlist::tool {

// Seconds from some fixed point, never going back.
using seconds_clock = double (*)();
double steady_seconds();

class progress_meter {
public:
    progress_meter(const file_system& fs, const char* label, uint64_t expected_bytes,
                   seconds_clock clock = steady_seconds, double delay = 0.5,
                   double interval = 0.25);
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;
    ~progress_meter() { finish(); }

    // `bytes` more were written.
    void add(uint64_t bytes);
    // Erases the line if one is shown; later adds draw nothing.
    void finish();

    bool shown() const { return width_ > 0; }

private:
    void draw(double now);

    const file_system& fs_;
    const char* label_;
    uint64_t expected_;
    uint64_t done_ = 0;
    seconds_clock clock_;
    double start_;
    double delay_;
    double interval_;
    double last_draw_ = -1;
    size_t width_ = 0;  // characters of the line shown, 0 when none
    bool finished_ = false;
};

// The text of the line (without the leading CR), for `done` of `expected`
// bytes after `elapsed` seconds: the percentage (at most 99 until the end,
// as `expected` may be an estimate), MB/s (10^6 bytes), and the time left
// as m:ss (h:mm:ss past an hour; "--:--" before a rate is known).
size_t progress_text(char* out, size_t room, const char* label, uint64_t done, uint64_t expected,
                     double elapsed);

}  // namespace scanlist::tool
