#include "export/segmented_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <span>

#include "platform/ordered_pipeline.h"
#include "platform/thread_limit.h"

namespace scanlist {

namespace {

// Deflate's window: what a segment may refer back to.
constexpr size_t window_size = 32768;

// One compressed segment, in memory the file system gave.
struct segment {
    unsigned char* data = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    uint32_t adler = 1;
    bool failed = false;
};

// The segments' memory for the run, released on scope exit.
class segment_slots {
public:
    explicit segment_slots(const file_system& fs) : fs_(fs) {}
    segment_slots(const segment_slots&) = delete;
    segment_slots& operator=(const segment_slots&) = delete;
    ~segment_slots() {
        for (size_t k = 0; k < ready_; ++k) fs_.memory.release(fs_.memory.context, slots_[k].data);
    }

    // Up to `wanted` slots of `capacity` bytes each; how many there are.
    size_t prepare(size_t wanted, size_t capacity) {
        while (ready_ < wanted && ready_ < slots_.size()) {
            auto* data = static_cast<unsigned char*>(fs_.memory.allocate_zeroed(fs_.memory.context, capacity));
            if (data == nullptr) break;
            slots_[ready_++] = {data, capacity};
        }
        return ready_;
    }
    std::span<segment> slots() { return {slots_.data(), ready_}; }

private:
    const file_system& fs_;
    std::array<segment, max_pipeline_slots> slots_{};
    size_t ready_ = 0;
};

// Each builder's deflate state, made on its first segment and reset for
// every later one: a reset stream compresses as a new one does.
class builder_streams {
public:
    explicit builder_streams(int level) : level_(level) {}
    builder_streams(const builder_streams&) = delete;
    builder_streams& operator=(const builder_streams&) = delete;
    ~builder_streams() {
        for (size_t k = 0; k < streams_.size(); ++k)
            if (made_[k]) deflateEnd(&streams_[k]);
    }

    // Builder `builder`'s stream, fresh; nullptr when zlib has no memory.
    z_stream* fresh(unsigned builder) {
        z_stream& z = streams_[builder];
        if (made_[builder]) return deflateReset(&z) == Z_OK ? &z : nullptr;
        z = {};
        // Raw deflate: the one zlib header and trailer are the run's own.
        if (deflateInit2(&z, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
        made_[builder] = true;
        return &z;
    }

private:
    int level_;
    std::array<z_stream, max_threads> streams_{};
    std::array<bool, max_threads> made_{};
};

struct deflate_work {
    using slot = segment;

    const unsigned char* data;
    size_t size;
    uint64_t count;
    builder_streams& streams;
    deflate_sink sink;
    uint32_t adler = 1;
    bool failed = false;

    size_t start_of(uint64_t k) const { return static_cast<size_t>(k) * deflate_segment_size; }
    size_t length_of(uint64_t k) const {
        return std::min(size - start_of(k), deflate_segment_size);
    }

    void build(unsigned builder, uint64_t k, segment& s) {
        s.size = 0;
        s.failed = true;
        z_stream* z = streams.fresh(builder);
        if (z == nullptr) return;
        const size_t start = start_of(k), length = length_of(k);
        const size_t before = std::min(start, window_size);
        if (before > 0 &&
            deflateSetDictionary(z, data + start - before, static_cast<uInt>(before)) != Z_OK)
            return;
        z->next_in = const_cast<unsigned char*>(data + start);
        z->avail_in = static_cast<uInt>(length);
        z->next_out = s.data;
        z->avail_out = static_cast<uInt>(s.capacity);
        const bool last = k + 1 == count;
        // A sync flush ends a segment on a byte with no final block, so
        // the next one's blocks follow it in the same stream.
        const int result = deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool done = last ? result == Z_STREAM_END
                               : result == Z_OK && z->avail_in == 0 && z->avail_out > 0;
        if (!done) return;
        s.size = s.capacity - z->avail_out;
        s.adler = static_cast<uint32_t>(adler32(1, data + start, static_cast<uInt>(length)));
        s.failed = false;
    }
    bool may_build_now(uint64_t) const { return true; }
    bool write(uint64_t k, segment& s) {
        if (s.failed) {
            failed = true;
            return false;
        }
        adler = static_cast<uint32_t>(
            adler32_combine(adler, s.adler, static_cast<z_off_t>(length_of(k))));
        if (sink.take(sink.context, s.data, s.size, length_of(k))) return true;
        failed = true;
        return false;
    }
};

// zlib's header for a stream of `level`: deflate, a 32 KiB window, the
// level's class, no dictionary, the check bits.
std::array<unsigned char, 2> zlib_header(int level) {
    const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = 0x78u << 8 | level_class << 6;
    header += 31 - header % 31;
    return {static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header & 0xff)};
}

}  // namespace

bool deflate_in_segments(const unsigned char* data, size_t size, int level, const file_system& fs,
                         deflate_sink sink) {
    // An empty input is one segment too: the final empty block.
    const uint64_t count = size == 0 ? 1 : (size - 1) / deflate_segment_size + 1;
    const unsigned threads =
        static_cast<unsigned>(std::min<uint64_t>(threads_for_run(max_threads), count));
    // Room for a segment that does not compress, its flush marker and more.
    const size_t capacity = deflateBound(nullptr, static_cast<uLong>(deflate_segment_size)) + 64;
    segment_slots memory(fs);
    const size_t wanted = std::min<size_t>(pipeline_slots(threads), static_cast<size_t>(count));
    if (memory.prepare(wanted, capacity) == 0) return false;

    const std::array<unsigned char, 2> header = zlib_header(level);
    if (!sink.take(sink.context, header.data(), header.size(), 0)) return false;
    builder_streams streams(level);
    deflate_work work{data, size, count, streams, sink};
    {
        ordered_pipeline<deflate_work> pipeline(work, count, memory.slots());
        pipeline.start(fs, threads - 1);
        pipeline.run();
    }
    if (work.failed) return false;
    const std::array<unsigned char, 4> trailer = {
        static_cast<unsigned char>(work.adler >> 24), static_cast<unsigned char>(work.adler >> 16 & 0xff),
        static_cast<unsigned char>(work.adler >> 8 & 0xff), static_cast<unsigned char>(work.adler & 0xff)};
    return sink.take(sink.context, trailer.data(), trailer.size(), 0);
}

}  // namespace scanlist
