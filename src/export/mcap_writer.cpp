#include "export/mcap_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <utility>
#include <variant>

#include <zlib.h>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_initStaticCCtx: a workspace of our own
#include <zstd.h>
#define LZ4F_STATIC_LINKING_ONLY  // LZ4F_createCompressionContext_advanced: our allocator
#include <lz4frame.h>

#include "platform/ordered_pipeline.h"
#include "platform/thread_limit.h"
#include "scan/little_endian.h"

namespace scanlist::mcap {

namespace {

constexpr unsigned char magic[8] = {0x89, 'M', 'C', 'A', 'P', 0x30, '\r', '\n'};

enum opcode : unsigned char {
    op_header = 0x01,
    op_footer = 0x02,
    op_schema = 0x03,
    op_channel = 0x04,
    op_message = 0x05,
    op_chunk = 0x06,
    op_message_index = 0x07,
    op_chunk_index = 0x08,
    op_statistics = 0x0B,
    op_summary_offset = 0x0E,
    op_data_end = 0x0F,
};

constexpr uint16_t channel_id = 1;

// Record sizes: opcode and length prefix, then the content.
constexpr size_t record_prefix = 1 + 8;
constexpr size_t string_size(std::string_view s) { return 4 + s.size(); }
size_t chunk_prefix_size(compression method) {
    return record_prefix + 8 + 8 + 8 + 4 + string_size(compression_name(method)) + 8;
}
uint64_t message_index_size(uint64_t messages) { return record_prefix + 2 + 4 + 16 * messages; }

// Little-endian fields into memory, by the width MCAP gives each.
unsigned char* put_u8(unsigned char* at, unsigned value) {
    return put_le(at, static_cast<uint8_t>(value));
}
unsigned char* put_u16(unsigned char* at, uint16_t value) { return put_le(at, value); }
unsigned char* put_u32(unsigned char* at, uint32_t value) { return put_le(at, value); }
unsigned char* put_u64(unsigned char* at, uint64_t value) { return put_le(at, value); }
unsigned char* put_string(unsigned char* at, std::string_view s) {
    at = put_u32(at, static_cast<uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    return at + s.size();
}

// The fields of a record made whole in memory, one after another.
class field_cursor {
public:
    explicit field_cursor(unsigned char* at) : at_(at) {}
    field_cursor& u8(unsigned value) { return put(put_u8(at_, value)); }
    field_cursor& u16(uint16_t value) { return put(put_u16(at_, value)); }
    field_cursor& u32(uint32_t value) { return put(put_u32(at_, value)); }
    field_cursor& u64(uint64_t value) { return put(put_u64(at_, value)); }
    field_cursor& string(std::string_view s) { return put(put_string(at_, s)); }
    field_cursor& record_start(unsigned char op, uint64_t content_size) {
        return u8(op).u64(content_size);
    }
    unsigned char* at() const { return at_; }

private:
    field_cursor& put(unsigned char* next) {
        at_ = next;
        return *this;
    }
    unsigned char* at_;
};

// zlib's CRC-32 over any length (its length argument is 32 bits).
uint32_t crc_update(uint32_t crc, const unsigned char* data, size_t size) {
    uLong value = crc;
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, size_t{1} << 30);
        value = crc32(value, data, static_cast<uInt>(piece));
        data += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(value);
}
uint32_t crc_combine(uint32_t first, uint32_t second, uint64_t second_size) {
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

// The records go through the output's buffer, with the running position in
// the file and the CRC of what was written since it was last reset. The
// small ones are made whole in memory first (field_cursor), so a record
// costs one CRC step and one copy, not one a field.
class record_sink {
public:
    explicit record_sink(output_file& out) : out_(out) {}

    uint64_t position() const { return position_; }
    uint32_t crc() const { return crc_; }
    void reset_crc() { crc_ = 0; }

    void bytes(const void* data, size_t size) {
        const auto* at = static_cast<const unsigned char*>(data);
        crc_ = crc_update(crc_, at, size);
        position_ += size;
        while (size > 0) {
            const size_t piece = std::min(size, output_file::max_reserve);
            out_.put(reinterpret_cast<const char*>(at), piece);
            at += piece;
            size -= piece;
        }
    }
    // The record made from `begin` up to `end`.
    void whole(const unsigned char* begin, const unsigned char* end) {
        bytes(begin, static_cast<size_t>(end - begin));
    }
    // Fields one at a time, for the records whose strings have any length.
    void u16(uint16_t value) {
        unsigned char b[2];
        bytes(b, static_cast<size_t>(put_u16(b, value) - b));
    }
    void u32(uint32_t value) {
        unsigned char b[4];
        bytes(b, static_cast<size_t>(put_u32(b, value) - b));
    }
    void string(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    void record_start(unsigned char op, uint64_t content_size) {
        unsigned char b[record_prefix];
        whole(b, field_cursor(b).record_start(op, content_size).at());
    }
    // A chunk's block, whose CRC is known. One that fits goes through the
    // buffer (small chunks then cost no write each); a larger one is
    // written as it is.
    void block(const unsigned char* data, size_t size, uint32_t crc) {
        if (size <= output_file::max_reserve)
            out_.put(reinterpret_cast<const char*>(data), size);
        else
            out_.put_block(reinterpret_cast<const char*>(data), size);
        crc_ = crc_combine(crc_, crc, size);
        position_ += size;
    }

private:
    output_file& out_;
    uint64_t position_ = 0;
    uint32_t crc_ = 0;
};

constexpr uint16_t single_id = 2;     // the single message's schema and channel
constexpr uint16_t companion_id = 3;  // the companions'

// A channel and its schema, of either kind.
struct channel_fields {
    uint16_t id;  // the schema's and the channel's
    std::string_view schema_name, schema_encoding, schema_data, topic, message_encoding;
    std::span<const metadata_entry> metadata;
};
channel_fields stream_channel(const file_description& d) {
    return {channel_id,  d.schema_name, d.schema_encoding,  d.schema_data,
            d.topic,     d.message_encoding, d.channel_metadata};
}
channel_fields single_channel(const single_message& m) {
    return {single_id, m.schema_name, m.schema_encoding, m.schema_data,
            m.topic,   m.message_encoding, m.channel_metadata};
}
channel_fields companion_channel(const companion_stream& c) {
    return {companion_id, c.schema_name, c.schema_encoding, c.schema_data,
            c.topic,      c.message_encoding, c.channel_metadata};
}

uint64_t schema_content_size(const channel_fields& c) {
    return 2 + string_size(c.schema_name) + string_size(c.schema_encoding) +
           string_size(c.schema_data);
}
uint64_t channel_metadata_size(const channel_fields& c) {
    uint64_t size = 0;
    for (const metadata_entry& e : c.metadata) size += string_size(e.key) + string_size(e.value);
    return size;
}
uint64_t channel_content_size(const channel_fields& c) {
    return 2 + 2 + string_size(c.topic) + string_size(c.message_encoding) + 4 +
           channel_metadata_size(c);
}
uint64_t schema_and_channel_size(const channel_fields& c) {
    return 2 * record_prefix + schema_content_size(c) + channel_content_size(c);
}
// The Schema and Channel records of the file: the stream's, then the
// single message's, then the companions'.
uint64_t channels_size(const file_description& d) {
    uint64_t size = schema_and_channel_size(stream_channel(d));
    if (d.single != nullptr) size += schema_and_channel_size(single_channel(*d.single));
    if (d.companion != nullptr) size += schema_and_channel_size(companion_channel(*d.companion));
    return size;
}
uint64_t header_content_size(const file_description& d) {
    return string_size(d.profile) + string_size(d.library);
}
constexpr uint64_t statistics_content_size = 8 + 2 + 4 + 4 + 4 + 4 + 8 + 8 + 4 + 10;
// With the message index offsets of `channels` channels.
constexpr uint64_t chunk_index_content_size(size_t name_size, unsigned channels = 1) {
    return 8 * 4 + 4 + 10 * channels + 8 + 4 + name_size + 8 + 8;
}
uint64_t chunk_index_content_size(compression method, unsigned channels) {
    return chunk_index_content_size(compression_name(method).size(), channels);
}
constexpr size_t longest_compression_name = 4;  // "zstd"
constexpr uint64_t summary_offset_content_size = 1 + 8 + 8;
constexpr uint64_t footer_content_size = 8 + 8 + 4;

// The leading magic and the Header.
void write_header(record_sink& sink, const file_description& d) {
    sink.bytes(magic, sizeof magic);
    sink.record_start(op_header, header_content_size(d));
    sink.string(d.profile);
    sink.string(d.library);
}

void write_schema(record_sink& sink, const channel_fields& c) {
    sink.record_start(op_schema, schema_content_size(c));
    sink.u16(c.id);
    sink.string(c.schema_name);
    sink.string(c.schema_encoding);
    sink.string(c.schema_data);
}

void write_channel(record_sink& sink, const channel_fields& c) {
    sink.record_start(op_channel, channel_content_size(c));
    sink.u16(c.id);
    sink.u16(c.id);  // its schema's
    sink.string(c.topic);
    sink.string(c.message_encoding);
    sink.u32(static_cast<uint32_t>(channel_metadata_size(c)));
    for (const metadata_entry& e : c.metadata) {
        sink.string(e.key);
        sink.string(e.value);
    }
}

// Every Schema, or every Channel, of the file.
void write_schemas(record_sink& sink, const file_description& d) {
    write_schema(sink, stream_channel(d));
    if (d.single != nullptr) write_schema(sink, single_channel(*d.single));
    if (d.companion != nullptr) write_schema(sink, companion_channel(*d.companion));
}
void write_channels(record_sink& sink, const file_description& d) {
    write_channel(sink, stream_channel(d));
    if (d.single != nullptr) write_channel(sink, single_channel(*d.single));
    if (d.companion != nullptr) write_channel(sink, companion_channel(*d.companion));
}

// Threads that build chunks, the writing one included: compressing is the
// work, so one per core the process may use, up to this many.
constexpr unsigned own_most_threads = 16;

// What every chunk's builder reads; never written once the chunks are
// being built.
struct chunk_plan {
    const message_stream* messages;
    const companion_stream* companion;  // nullptr: none
    compression method;
    int level;           // within compression_levels(method)
    uint64_t per_chunk;  // messages in every chunk but perhaps the last
    size_t record_size;  // bytes of one message record
    size_t companion_record_size;  // of the largest companion's record; 0 without
    uint64_t chunk_count;

    uint64_t first_of(uint64_t chunk) const { return chunk * per_chunk; }
    uint64_t count_of(uint64_t chunk) const {
        return std::min(per_chunk, messages->count - first_of(chunk));
    }
    size_t largest_records() const {
        return static_cast<size_t>(std::min(per_chunk, messages->count) *
                                   (record_size + companion_record_size));
    }
    // Channels with messages in each chunk, each with its Message Index.
    unsigned chunk_channels() const { return companion != nullptr ? 2 : 1; }
    uint64_t indexes_size(uint64_t chunk) const {
        return chunk_channels() * message_index_size(count_of(chunk));
    }
    uint64_t start_time(uint64_t chunk) const {
        return messages->log_time(messages->context, first_of(chunk));
    }
    uint64_t end_time(uint64_t chunk) const {
        return messages->log_time(messages->context, first_of(chunk) + count_of(chunk) - 1);
    }
};

// The plan for `messages` in chunks as `options` say; false when its
// memory could never be had.
// Messages per chunk for records of `size` bytes a message.
uint64_t per_chunk_of(uint64_t size, size_t chunk_bytes) {
    return std::max<uint64_t>(1, chunk_bytes / size);
}

bool make_plan(const message_stream& messages, const companion_stream* companion,
               const write_options& options, chunk_plan& plan) {
    plan.messages = &messages;
    plan.companion = companion;
    plan.method = options.method;
    const level_range levels = compression_levels(options.method);
    plan.level = options.level == 0 ? levels.standard
                                    : std::clamp(options.level, levels.lowest, levels.highest);
    plan.record_size = message_record_size(messages.message_size);
    plan.companion_record_size = companion != nullptr ? message_record_size(companion->largest) : 0;
    const size_t each = plan.record_size + plan.companion_record_size;
    plan.per_chunk = per_chunk_of(each, options.chunk_bytes);
    plan.chunk_count = (messages.count + plan.per_chunk - 1) / plan.per_chunk;
    return plan.chunk_count <= std::numeric_limits<size_t>::max() / (2 * sizeof(uint64_t)) &&
           plan.per_chunk <= std::numeric_limits<size_t>::max() / each / 2;
}

// A block of the file system's memory, released with the object.
class owned_memory {
public:
    owned_memory() = default;
    owned_memory(const owned_memory&) = delete;
    owned_memory& operator=(const owned_memory&) = delete;
    ~owned_memory() {
        if (block_ != nullptr) fs_->memory.release(fs_->memory.context, block_);
    }

    // `size` zeroed bytes, once; false when they cannot be had.
    bool take(const file_system& fs, size_t size) {
        fs_ = &fs;
        block_ = fs.memory.allocate_zeroed(fs.memory.context, size);
        return block_ != nullptr;
    }
    unsigned char* bytes() const { return static_cast<unsigned char*>(block_); }

private:
    const file_system* fs_ = nullptr;
    void* block_ = nullptr;
};

// How a chunk's records are stored. Each kind is made once per building
// thread, on a file system whose memory it takes (make(level, largest):
// false when its memory cannot be had), with all the memory it will use for
// records of up to `largest` bytes, so building a chunk never allocates.
class chunk_compressor {
public:
    chunk_compressor() = default;
    chunk_compressor(const chunk_compressor&) = delete;
    chunk_compressor& operator=(const chunk_compressor&) = delete;
    virtual ~chunk_compressor() = default;

    // Where a chunk's records are made before they are stored at `stored`:
    // room of the compressor's own, or `stored` itself.
    virtual unsigned char* records_at(unsigned char* stored) = 0;
    // The most compress() stores for `size` bytes of records.
    virtual size_t bound(size_t size) const = 0;
    // Stores the `size` bytes at `in` at `out`, `room` bytes at most:
    // their stored size, or 0 when the compressor failed.
    virtual size_t compress(const unsigned char* in, size_t size, unsigned char* out,
                            size_t room) = 0;
};

// No compression: the records are made where they are stored.
class stored_as_is final : public chunk_compressor {
public:
    explicit stored_as_is(const file_system&) {}
    bool make(int, size_t) { return true; }
    unsigned char* records_at(unsigned char* stored) override { return stored; }
    size_t bound(size_t size) const override { return size; }
    size_t compress(const unsigned char* in, size_t size, unsigned char* out,
                    size_t room) override {
        if (size > room) return 0;
        if (in != out) std::memmove(out, in, size);
        return size;
    }
};

// zstd in a fixed workspace of our own: compressing never allocates.
class zstd_compressor final : public chunk_compressor {
public:
    explicit zstd_compressor(const file_system& fs) : fs_(fs) {}
    bool make(int level, size_t largest) {
        if (!records_.take(fs_, largest)) return false;
        const ZSTD_compressionParameters parameters = ZSTD_getCParams(level, largest, 0);
        const size_t size = ZSTD_estimateCCtxSize_usingCParams(parameters);
        if (!workspace_.take(fs_, size)) return false;
        context_ = ZSTD_initStaticCCtx(workspace_.bytes(), size);
        if (context_ == nullptr) return false;
        // The same parameters for every chunk, the last and smaller one
        // too, so the workspace always fits.
        const std::pair<ZSTD_cParameter, int> settings[] = {
            {ZSTD_c_compressionLevel, level},
            {ZSTD_c_windowLog, static_cast<int>(parameters.windowLog)},
            {ZSTD_c_chainLog, static_cast<int>(parameters.chainLog)},
            {ZSTD_c_hashLog, static_cast<int>(parameters.hashLog)},
            {ZSTD_c_searchLog, static_cast<int>(parameters.searchLog)},
            {ZSTD_c_minMatch, static_cast<int>(parameters.minMatch)},
            {ZSTD_c_targetLength, static_cast<int>(parameters.targetLength)},
            {ZSTD_c_strategy, static_cast<int>(parameters.strategy)},
        };
        for (const auto& [name, value] : settings)
            if (ZSTD_isError(ZSTD_CCtx_setParameter(context_, name, value))) return false;
        return true;
    }
    unsigned char* records_at(unsigned char*) override { return records_.bytes(); }
    size_t bound(size_t size) const override { return ZSTD_compressBound(size); }
    size_t compress(const unsigned char* in, size_t size, unsigned char* out,
                    size_t room) override {
        const size_t done = ZSTD_compress2(context_, out, room, in, size);
        return ZSTD_isError(done) ? 0 : done;
    }

private:
    const file_system& fs_;
    owned_memory records_, workspace_;
    ZSTD_CCtx* context_ = nullptr;  // inside workspace_
};

// The LZ4 context's memory, from the file system. LZ4 1.9.4 forgets the
// size of its frame buffer at the end of every frame, so each frame begins
// by releasing that buffer and asking for one of the same size: the block
// it releases is kept and handed back, so after the first frame no chunk
// asks the file system for memory (or can fail for want of it).
class lz4_memory {
public:
    explicit lz4_memory(const file_system& fs) : fs_(fs) {}
    lz4_memory(const lz4_memory&) = delete;
    lz4_memory& operator=(const lz4_memory&) = delete;
    ~lz4_memory() {
        if (kept_.at != nullptr) fs_.memory.release(fs_.memory.context, kept_.at);
    }

    LZ4F_CustomMem allocator() {
        return {allocate, allocate, release, this};  // every block zeroed
    }

private:
    struct block {
        void* at = nullptr;
        size_t size = 0;
    };

    static void* allocate(void* state, size_t size) {
        return static_cast<lz4_memory*>(state)->take(size);
    }
    static void release(void* state, void* at) {
        if (at != nullptr) static_cast<lz4_memory*>(state)->give_back(at);
    }

    void* take(size_t size) {
        block b = kept_;
        kept_ = {};
        if (b.at != nullptr && b.size == size) {
            std::memset(b.at, 0, size);
        } else {
            if (b.at != nullptr) fs_.memory.release(fs_.memory.context, b.at);
            b = {fs_.memory.allocate_zeroed(fs_.memory.context, size), size};
        }
        if (b.at == nullptr) return nullptr;
        for (block& slot : held_)
            if (slot.at == nullptr) {
                slot = b;
                break;
            }
        return b.at;  // untracked when held_ is full: released, never kept
    }
    void give_back(void* at) {
        for (block& slot : held_)
            if (slot.at == at) {
                if (kept_.at != nullptr) fs_.memory.release(fs_.memory.context, kept_.at);
                kept_ = slot;
                slot = {};
                return;
            }
        fs_.memory.release(fs_.memory.context, at);
    }

    const file_system& fs_;
    std::array<block, 8> held_{};  // what the context holds (LZ4 holds three)
    block kept_;                   // the last block it released
};

// One LZ4 frame a chunk, its content size given, flushed block by block.
class lz4_frame_compressor final : public chunk_compressor {
public:
    explicit lz4_frame_compressor(const file_system& fs) : fs_(fs), memory_(fs) {}
    ~lz4_frame_compressor() override {
        if (context_ != nullptr) LZ4F_freeCompressionContext(context_);
    }

    bool make(int level, size_t largest) {
        level_ = level;
        if (!records_.take(fs_, largest)) return false;
        context_ = LZ4F_createCompressionContext_advanced(memory_.allocator(), LZ4F_VERSION);
        if (context_ == nullptr) return false;
        // An empty frame makes the context allocate what every later frame
        // of these preferences (the level's compressor) uses.
        unsigned char frame[64];
        const LZ4F_preferences_t empty = preferences(level, 0);
        const size_t begun = LZ4F_compressBegin(context_, frame, sizeof frame, &empty);
        return !LZ4F_isError(begun) && !LZ4F_isError(LZ4F_compressEnd(
                                           context_, frame + begun, sizeof frame - begun, nullptr));
    }
    unsigned char* records_at(unsigned char*) override { return records_.bytes(); }
    size_t bound(size_t size) const override {
        LZ4F_preferences_t flushed{};
        flushed.autoFlush = 1;
        return LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(size, &flushed);
    }
    size_t compress(const unsigned char* in, size_t size, unsigned char* out,
                    size_t room) override {
        const LZ4F_preferences_t frame = preferences(level_, size);
        const size_t begun = LZ4F_compressBegin(context_, out, room, &frame);
        if (LZ4F_isError(begun)) return 0;
        const size_t body =
            LZ4F_compressUpdate(context_, out + begun, room - begun, in, size, nullptr);
        if (LZ4F_isError(body)) return 0;
        const size_t end =
            LZ4F_compressEnd(context_, out + begun + body, room - begun - body, nullptr);
        return LZ4F_isError(end) ? 0 : begun + body + end;
    }

private:
    static LZ4F_preferences_t preferences(int level, size_t content_size) {
        LZ4F_preferences_t p{};
        p.frameInfo.contentSize = content_size;
        p.compressionLevel = level;
        p.autoFlush = 1;
        return p;
    }

    const file_system& fs_;
    owned_memory records_;
    lz4_memory memory_;  // outlives context_, which it serves
    LZ4F_cctx* context_ = nullptr;
    int level_ = 0;
};

// Room for any one kind of compressor, made in place.
using compressor_room =
    std::variant<std::monostate, stored_as_is, zstd_compressor, lz4_frame_compressor>;

template <class Compressor>
chunk_compressor* make_compressor(compressor_room& room, const file_system& fs,
                                  const chunk_plan& plan) {
    Compressor& made = room.emplace<Compressor>(fs);
    return made.make(plan.level, plan.largest_records()) ? &made : nullptr;
}

// The plan's compressor, made in `room`; nullptr without its memory.
chunk_compressor* make_compressor(compressor_room& room, const file_system& fs,
                                  const chunk_plan& plan) {
    switch (plan.method) {
        case compression::none:
            return make_compressor<stored_as_is>(room, fs, plan);
        case compression::zstd:
            return make_compressor<zstd_compressor>(room, fs, plan);
        case compression::lz4:
            return make_compressor<lz4_frame_compressor>(room, fs, plan);
        case compression::bz2: break;  // a bag's only: never asked of an MCAP file
    }
    return nullptr;
}

// A chunk's records, as stored and uncompressed, for its Chunk Index.
struct chunk_sizes {
    uint64_t compressed = 0, records = 0;
};

// A chunk record and its message index, built and waiting to be written.
struct chunk_block {
    unsigned char* data = nullptr;
    size_t size = 0;
    chunk_sizes sizes;
    uint32_t crc = 0;              // of all `size` bytes
    bool built = false;            // false: the compressor failed, or
    bool abandoned = false;        // its messages will never be had
};

// Bytes a chunk_block needs for the largest chunk of the plan.
size_t block_room(const chunk_plan& plan, const chunk_compressor& compressor) {
    const uint64_t most = std::min(plan.per_chunk, plan.messages->count);
    return chunk_prefix_size(plan.method) + compressor.bound(plan.largest_records()) +
           static_cast<size_t>(plan.chunk_channels() * message_index_size(most));
}

// The message records of a chunk, one after another from `at`, each
// message's companion after it; returns where they end.
unsigned char* fill_records(const chunk_plan& plan, uint64_t chunk, unsigned char* at) {
    const message_stream& m = *plan.messages;
    const companion_stream* c = plan.companion;
    const uint64_t first = plan.first_of(chunk);
    const uint64_t count = plan.count_of(chunk);
    for (uint64_t k = first; k < first + count; ++k) {
        const uint64_t time = m.log_time(m.context, k);
        const uint32_t sequence = m.sequence(m.context, k);
        unsigned char* const data = field_cursor(at)
                                        .record_start(op_message, plan.record_size - record_prefix)
                                        .u16(channel_id)
                                        .u32(sequence)
                                        .u64(time)
                                        .u64(time)
                                        .at();
        m.fill(m.context, k, data);
        at = data + m.message_size;
        if (c == nullptr) continue;
        // The companion's data first, then the fields before it, which
        // give its size.
        constexpr size_t fields_size = message_record_size(0);
        const size_t size = c->fill(c->context, k, data, at + fields_size);
        field_cursor(at)
            .record_start(op_message, message_record_size(size) - record_prefix)
            .u16(companion_id)
            .u32(sequence)
            .u64(time)
            .u64(time);
        at += fields_size + size;
    }
    return at;
}

// The Chunk record's fields before its records, at `at`.
void put_chunk_prefix(const chunk_plan& plan, uint64_t chunk, uint64_t records_size,
                      uint32_t records_crc, size_t stored_size, unsigned char* at) {
    field_cursor(at)
        .record_start(op_chunk, chunk_prefix_size(plan.method) - record_prefix + stored_size)
        .u64(plan.start_time(chunk))
        .u64(plan.end_time(chunk))
        .u64(records_size)
        .u32(records_crc)
        .string(compression_name(plan.method))
        .u64(stored_size);
}

// The record length at the start of the record at `at`.
uint64_t record_length(const unsigned char* at) {
    uint64_t length = 0;
    for (int k = 7; k >= 0; --k) length = length << 8 | at[1 + k];
    return record_prefix + length;
}

// The chunk's Message Indexes at `at`, the stream's and the companions':
// each message's time and where its record starts among the uncompressed
// `records`. Returns their size.
size_t put_message_indexes(const chunk_plan& plan, uint64_t chunk, const unsigned char* records,
                           unsigned char* at) {
    const message_stream& m = *plan.messages;
    const uint64_t count = plan.count_of(chunk);
    const size_t size = static_cast<size_t>(message_index_size(count));
    for (const uint16_t channel : {channel_id, companion_id}) {
        if (channel == companion_id && plan.companion == nullptr) break;
        field_cursor fields(at);
        fields.record_start(op_message_index, size - record_prefix)
            .u16(channel)
            .u32(static_cast<uint32_t>(16 * count));
        uint64_t offset = 0;  // of message i's record; its companion's follows it
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t companion_at = offset + plan.record_size;
            fields.u64(m.log_time(m.context, plan.first_of(chunk) + i))
                .u64(channel == channel_id ? offset : companion_at);
            offset = plan.companion == nullptr ? companion_at
                                               : companion_at + record_length(records + companion_at);
        }
        at = fields.at();
    }
    return plan.chunk_channels() * size;
}

// One thread's means of building chunks: its compressor, with all the
// memory it will use, had before the first chunk.
class chunk_builder {
public:
    // False when the compressor's memory cannot be had.
    bool make(const file_system& fs, const chunk_plan& plan) {
        compressor_ = make_compressor(room_, fs, plan);
        return compressor_ != nullptr;
    }
    const chunk_compressor& compressor() const { return *compressor_; }

    // Builds chunk `chunk` into `block`, whose data holds block_room bytes.
    void build(const chunk_plan& plan, uint64_t chunk, chunk_block& block);

private:
    compressor_room room_;
    chunk_compressor* compressor_ = nullptr;  // in room_
};

void chunk_builder::build(const chunk_plan& plan, uint64_t chunk, chunk_block& block) {
    block.built = false;
    block.abandoned = false;
    const message_stream& source = *plan.messages;
    const uint64_t last = plan.first_of(chunk) + plan.count_of(chunk) - 1;
    if (source.wait != nullptr && !source.wait(source.context, last)) {
        block.abandoned = true;
        return;
    }

    const size_t prefix = chunk_prefix_size(plan.method);
    unsigned char* const stored = block.data + prefix;
    unsigned char* const records = compressor_->records_at(stored);
    const auto raw_size = static_cast<size_t>(fill_records(plan, chunk, records) - records);
    const uint32_t raw_crc = crc_update(0, records, raw_size);
    const size_t stored_size =
        compressor_->compress(records, raw_size, stored, compressor_->bound(raw_size));
    if (stored_size == 0) return;
    put_chunk_prefix(plan, chunk, raw_size, raw_crc, stored_size, block.data);
    unsigned char* const index = stored + stored_size;
    const size_t index_size = put_message_indexes(plan, chunk, records, index);

    // The block's CRC in one pass; records stored as they are have theirs.
    uint32_t crc = crc_update(0, block.data, prefix);
    crc = records == stored ? crc_combine(crc, raw_crc, stored_size)
                            : crc_update(crc, stored, stored_size);
    block.crc = crc_update(crc, index, index_size);
    block.size = prefix + stored_size + index_size;
    block.sizes = {stored_size, raw_size};
    block.built = true;
}

// Everything the chunks need, had before the first is built: the
// compressed sizes for the summary, a builder per thread, the ring's
// blocks.
class chunk_memory {
public:
    // False when not even one builder and one block can be had.
    bool take(const file_system& fs, const chunk_plan& plan) {
        if (!sizes_.take(fs, static_cast<size_t>(plan.chunk_count) * sizeof(chunk_sizes)))
            return false;
        const uint64_t threads =
            std::min<uint64_t>(threads_for_run(own_most_threads), plan.chunk_count);
        while (builder_count_ < threads && builders_[builder_count_].make(fs, plan))
            ++builder_count_;
        if (builder_count_ == 0) return false;
        const size_t room = block_room(plan, builders_[0].compressor());
        while (slot_count_ < pipeline_slots(static_cast<unsigned>(builder_count_)) &&
               blocks_[slot_count_].take(fs, room)) {
            slots_[slot_count_].data = blocks_[slot_count_].bytes();
            ++slot_count_;
        }
        return slot_count_ > 0;
    }
    chunk_sizes* sizes() const { return reinterpret_cast<chunk_sizes*>(sizes_.bytes()); }
    std::span<chunk_builder> builders() { return std::span(builders_.data(), builder_count_); }
    std::span<chunk_block> slots() { return std::span(slots_.data(), slot_count_); }

private:
    owned_memory sizes_;
    std::array<chunk_builder, max_threads> builders_;
    size_t builder_count_ = 0;
    std::array<owned_memory, max_pipeline_slots> blocks_;
    std::array<chunk_block, max_pipeline_slots> slots_;
    size_t slot_count_ = 0;
};

// The chunks of one file, built on the pipeline's threads, each with a
// builder of its own, and written in order through the sink.
struct chunk_work {
    using slot = chunk_block;

    const chunk_plan& plan;
    std::span<chunk_builder> builders;  // the writing thread's first
    record_sink& sink;
    output_file& out;
    chunk_sizes* sizes;
    bool abandoned = false;  // the last chunk looked at will never be had

    void build(unsigned builder, uint64_t chunk, chunk_block& block) {
        builders[builder].build(plan, chunk, block);
    }
    // Building waits for the messages (message_stream::wait).
    bool may_build_now(uint64_t) const { return true; }
    bool write(uint64_t chunk, const chunk_block& block) {
        abandoned = block.abandoned;
        if (!block.built) return false;
        sink.block(block.data, block.size, block.crc);
        sizes[chunk] = block.sizes;
        return !out.failed();
    }
};

// Every chunk, each followed by its Message Index, in order.
write_result write_chunks(output_file& out, record_sink& sink, const chunk_plan& plan,
                          chunk_memory& memory) {
    if (plan.chunk_count == 0) return write_result::ok;
    chunk_work work{plan, memory.builders(), sink, out, memory.sizes()};
    ordered_pipeline<chunk_work> pipeline(work, plan.chunk_count, memory.slots());
    pipeline.start(out.fs(), static_cast<unsigned>(memory.builders().size() - 1));
    if (pipeline.run() == plan.chunk_count) return write_result::ok;
    if (out.failed()) return write_result::write_failed;
    return work.abandoned ? write_result::abandoned : write_result::no_memory;
}

// The single message's chunk: its records (the one message), stored as
// they are, and its Message Index.
uint64_t single_records_size(const single_message& m) { return message_record_size(m.data.size()); }
uint64_t single_chunk_size(const single_message& m) {
    return chunk_prefix_size(compression::none) + single_records_size(m);
}
uint64_t single_block_size(const single_message& m) {
    return single_chunk_size(m) + message_index_size(1);
}

// Writes the chunk and its index through `sink`; false without memory.
bool write_single_chunk(record_sink& sink, const file_system& fs, const single_message& m) {
    owned_memory block;
    const auto size = static_cast<size_t>(single_block_size(m));
    if (!block.take(fs, size)) return false;
    unsigned char* const records = block.bytes() + chunk_prefix_size(compression::none);
    unsigned char* at = field_cursor(records)
                            .record_start(op_message, single_records_size(m) - record_prefix)
                            .u16(single_id)
                            .u32(m.sequence)
                            .u64(m.log_time)
                            .u64(m.log_time)
                            .at();
    if (!m.data.empty()) std::memcpy(at, m.data.data(), m.data.size());
    const auto records_size = static_cast<size_t>(single_records_size(m));
    field_cursor(block.bytes())
        .record_start(op_chunk, single_chunk_size(m) - record_prefix)
        .u64(m.log_time)
        .u64(m.log_time)
        .u64(records_size)
        .u32(crc_update(0, records, records_size))
        .string(compression_name(compression::none))
        .u64(records_size);
    field_cursor(records + records_size)
        .record_start(op_message_index, message_index_size(1) - record_prefix)
        .u16(single_id)
        .u32(16)
        .u64(m.log_time)
        .u64(0);
    sink.bytes(block.bytes(), size);
    return true;
}

void write_single_chunk_index(record_sink& sink, const single_message& m, uint64_t chunk_at) {
    constexpr uint64_t content = chunk_index_content_size(size_t{0});
    unsigned char record[record_prefix + content];
    const uint64_t length = single_chunk_size(m);
    sink.whole(record, field_cursor(record)
                           .record_start(op_chunk_index, content)
                           .u64(m.log_time)
                           .u64(m.log_time)
                           .u64(chunk_at)
                           .u64(length)
                           .u32(2 + 8)
                           .u16(single_id)
                           .u64(chunk_at + length)
                           .u64(message_index_size(1))
                           .string(compression_name(compression::none))
                           .u64(single_records_size(m))
                           .u64(single_records_size(m))
                           .at());
}

// Data End, with the CRC of everything before it.
void write_data_end(record_sink& sink) {
    unsigned char record[record_prefix + 4];
    const uint32_t data_crc = sink.crc();
    sink.whole(record, field_cursor(record).record_start(op_data_end, 4).u32(data_crc).at());
}

void write_statistics(record_sink& sink, const chunk_plan& plan, const single_message* single) {
    const message_stream& m = *plan.messages;
    const uint64_t count = m.count;
    uint64_t start = count > 0 ? m.log_time(m.context, 0) : 0;
    uint64_t end = count > 0 ? m.log_time(m.context, count - 1) : 0;
    if (single != nullptr) {
        start = count > 0 ? std::min(start, single->log_time) : single->log_time;
        end = count > 0 ? std::max(end, single->log_time) : single->log_time;
    }
    const unsigned singles = single != nullptr ? 1 : 0;
    const unsigned companions = plan.companion != nullptr ? 1 : 0;
    const unsigned channels = 1 + singles + companions;
    unsigned char record[record_prefix + statistics_content_size + 2 * (2 + 8)];
    field_cursor fields(record);
    fields.record_start(op_statistics, statistics_content_size + (channels - 1) * (2 + 8))
        .u64(count * (1 + companions) + singles)
        .u16(static_cast<uint16_t>(channels))  // schemas
        .u32(channels)
        .u32(0)  // attachments
        .u32(0)  // metadata
        .u32(static_cast<uint32_t>(plan.chunk_count + singles))
        .u64(start)
        .u64(end)
        .u32(channels * (2 + 8))  // each channel's count
        .u16(channel_id)
        .u64(count);
    if (single != nullptr) fields.u16(single_id).u64(1);
    if (plan.companion != nullptr) fields.u16(companion_id).u64(count);
    sink.whole(record, fields.at());
}

// The Chunk Index of chunk `c`, which starts at `chunk_at`, at `at`;
// returns where it ends.
unsigned char* put_chunk_index(const chunk_plan& plan, uint64_t c, uint64_t chunk_at,
                               const chunk_sizes& sizes, unsigned char* at) {
    const uint64_t chunk_length = chunk_prefix_size(plan.method) + sizes.compressed;
    const unsigned channels = plan.chunk_channels();
    field_cursor fields(at);
    fields.record_start(op_chunk_index, chunk_index_content_size(plan.method, channels))
        .u64(plan.start_time(c))
        .u64(plan.end_time(c))
        .u64(chunk_at)
        .u64(chunk_length)
        .u32(channels * (2 + 8))  // each channel's message index
        .u16(channel_id)
        .u64(chunk_at + chunk_length);
    if (plan.companion != nullptr)
        fields.u16(companion_id).u64(chunk_at + chunk_length + message_index_size(plan.count_of(c)));
    return fields.u64(plan.indexes_size(c))
        .string(compression_name(plan.method))
        .u64(sizes.compressed)
        .u64(sizes.records)
        .at();
}

// One Chunk Index a chunk, the first chunk starting at `chunks_at`, made
// in batches: zlib's CRC-32 goes byte by byte over a short record, several
// times faster a byte over a few kilobytes.
void write_chunk_indexes(record_sink& sink, const chunk_plan& plan,
                         const chunk_sizes* sizes, uint64_t chunks_at) {
    constexpr size_t largest = record_prefix + chunk_index_content_size(longest_compression_name, 2);
    unsigned char batch[64 * largest];
    unsigned char* at = batch;
    uint64_t chunk_at = chunks_at;
    for (uint64_t c = 0; c < plan.chunk_count; ++c) {
        if (at + largest > std::end(batch)) {
            sink.whole(batch, at);
            at = batch;
        }
        at = put_chunk_index(plan, c, chunk_at, sizes[c], at);
        chunk_at += chunk_prefix_size(plan.method) + sizes[c].compressed + plan.indexes_size(c);
    }
    sink.whole(batch, at);
}

// The summary's groups of records, each of one kind, as the Summary
// Offsets point at them.
class summary_groups {
public:
    struct group {
        unsigned char op;
        uint64_t start, length;
    };

    // Writes one group through `write_group`.
    template <class Write>
    void add(record_sink& sink, unsigned char op, Write write_group) {
        const uint64_t start = sink.position();
        write_group();
        groups_[count_++] = {op, start, sink.position() - start};
    }
    std::span<const group> all() const { return std::span(groups_.data(), count_); }

private:
    std::array<group, 4> groups_{};
    size_t count_ = 0;
};

// The summary section: Schema, Channel, Statistics, the Chunk Indexes.
summary_groups write_summary(record_sink& sink, const file_description& d, const chunk_plan& plan,
                             const chunk_sizes* sizes, uint64_t single_at,
                             uint64_t chunks_at) {
    summary_groups groups;
    groups.add(sink, op_schema, [&] { write_schemas(sink, d); });
    groups.add(sink, op_channel, [&] { write_channels(sink, d); });
    groups.add(sink, op_statistics, [&] { write_statistics(sink, plan, d.single); });
    if (plan.chunk_count > 0 || d.single != nullptr)
        groups.add(sink, op_chunk_index, [&] {
            if (d.single != nullptr) write_single_chunk_index(sink, *d.single, single_at);
            write_chunk_indexes(sink, plan, sizes, chunks_at);
        });
    return groups;
}

void write_summary_offsets(record_sink& sink, const summary_groups& groups) {
    unsigned char record[record_prefix + summary_offset_content_size];
    for (const summary_groups::group& g : groups.all())
        sink.whole(record, field_cursor(record)
                               .record_start(op_summary_offset, summary_offset_content_size)
                               .u8(g.op)
                               .u64(g.start)
                               .u64(g.length)
                               .at());
}

// The Footer, whose CRC of the summary runs to the end of its own second
// field, and the trailing magic.
void write_footer(record_sink& sink, uint64_t summary_start, uint64_t summary_offsets_at) {
    unsigned char record[record_prefix + footer_content_size];
    unsigned char* const crc_at = field_cursor(record)
                                      .record_start(op_footer, footer_content_size)
                                      .u64(summary_start)
                                      .u64(summary_offsets_at)
                                      .at();
    put_u32(crc_at, crc_update(sink.crc(), record, static_cast<size_t>(crc_at - record)));
    sink.bytes(record, sizeof record);
    sink.bytes(magic, sizeof magic);
}

}  // namespace

uint64_t messages_per_chunk(size_t message_size, size_t chunk_bytes) {
    return per_chunk_of(message_record_size(message_size), chunk_bytes);
}

uint64_t expected_size(const file_description& d, uint64_t count, size_t message_size,
                       const write_options& options) {
    const unsigned indexes = d.companion != nullptr ? 2 : 1;  // message indexes a chunk
    const uint64_t each = message_record_size(message_size) +
                          (d.companion != nullptr ? message_record_size(d.companion->largest) : 0);
    const uint64_t per_chunk = per_chunk_of(each, options.chunk_bytes);
    const uint64_t chunks = (count + per_chunk - 1) / per_chunk;
    const uint64_t records = count * each;
    // Recorded scans' records compress to about this share of their size
    // at the standard levels (measured on the Freiburg and Intel logs; only
    // a progress line uses it).
    const uint64_t percent = options.method == compression::zstd  ? 30
                             : options.method == compression::lz4 ? 50
                                                                  : 100;
    const uint64_t stored = records / 100 * percent + records % 100 * percent / 100;
    const uint64_t channels = channels_size(d);
    uint64_t single = 0;  // the single message's chunk, its index and statistics
    if (d.single != nullptr)
        single = single_block_size(*d.single) + record_prefix + chunk_index_content_size(size_t{0}) +
                 2 + 8;
    const uint64_t data = sizeof magic + record_prefix + header_content_size(d) + channels +
                          chunks * (chunk_prefix_size(options.method)) + stored +
                          indexes * (chunks * message_index_size(0) + 16 * count);
    const uint64_t summary =
        channels + record_prefix + statistics_content_size + (indexes - 1) * (2 + 8) +
        chunks * (record_prefix + chunk_index_content_size(options.method, indexes)) + single;
    const uint64_t groups = chunks > 0 || d.single != nullptr ? 4 : 3;
    return data + record_prefix + 4 + summary +
           groups * (record_prefix + summary_offset_content_size) + record_prefix +
           footer_content_size + sizeof magic;
}

write_result write_file(output_file& out, const file_description& d, const message_stream& messages,
                        const write_options& options) {
    chunk_plan plan{};
    if (!make_plan(messages, d.companion, options, plan)) return write_result::no_memory;
    chunk_memory memory;
    if (plan.chunk_count > 0 && !memory.take(out.fs(), plan)) return write_result::no_memory;

    // Data section: magic, Header, Schema, Channel, the chunks, Data End.
    record_sink sink(out);
    write_header(sink, d);
    write_schemas(sink, d);
    write_channels(sink, d);
    const uint64_t single_at = sink.position();
    if (d.single != nullptr && !write_single_chunk(sink, out.fs(), *d.single))
        return write_result::no_memory;
    const uint64_t chunks_at = sink.position();
    const write_result chunks = write_chunks(out, sink, plan, memory);
    if (chunks != write_result::ok) return chunks;
    write_data_end(sink);

    // The summary, whose CRC starts after Data End, its offsets, the footer.
    const uint64_t summary_start = sink.position();
    sink.reset_crc();
    const summary_groups groups =
        write_summary(sink, d, plan, memory.sizes(), single_at, chunks_at);
    const uint64_t summary_offsets_at = sink.position();
    write_summary_offsets(sink, groups);
    write_footer(sink, summary_start, summary_offsets_at);
    return out.failed() ? write_result::write_failed : write_result::ok;
}

}  // namespace scanlist::mcap
