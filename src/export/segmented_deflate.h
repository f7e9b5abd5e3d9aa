// One zlib stream (RFC 1950) made on several threads: the input is cut
// into segments of a fixed size, each compressed as raw deflate with the
// 32 KiB before it as its dictionary and ended with a sync flush (the last
// one finished), and the segments joined between zlib's header and the
// Adler-32 of the whole. Any inflater reads it as one stream; the bytes
// depend only on the input and the level, never on the threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace scanlist {

// Input bytes in each segment but the last.
inline constexpr size_t deflate_segment_size = size_t{256} << 10;

// Takes the stream in order, on the calling thread: `size` bytes at `data`
// that hold the compressed form of the next `consumed` input bytes (the
// header's call consumes none). False stops the run.
struct deflate_sink {
    void* context;
    bool (*take)(void* context, const unsigned char* data, size_t size, size_t consumed);
};

// Compresses `size` bytes at `data` at zlib `level` (1..9), segments on up
// to threads_for_run() threads (fewer where `fs` refuses one), into `sink`.
// False when memory ran out, zlib failed or the sink refused; what the sink
// took is then no stream.
bool deflate_in_segments(const unsigned char* data, size_t size, int level, const file_system& fs,
                         deflate_sink sink);

}  // namespace scanlist
