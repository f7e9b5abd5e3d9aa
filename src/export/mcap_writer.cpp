#include "export/mcap_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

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

constexpr uint16_t schema_id = 1;
constexpr uint16_t channel_id = 1;

// Record sizes: opcode and length prefix, then the content.
constexpr size_t record_prefix = 1 + 8;
constexpr size_t string_size(std::string_view s) { return 4 + s.size(); }
size_t chunk_prefix_size(compression method) {
    return record_prefix + 8 + 8 + 8 + 4 + string_size(compression_name(method)) + 8;
}
uint64_t message_index_size(uint64_t messages) { return record_prefix + 2 + 4 + 16 * messages; }

// Little-endian fields into memory, by the width MCAP gives each.
unsigned char* put_u8(unsigned char* at, unsigned value) { return put_le(at, static_cast<uint8_t>(value)); }
unsigned char* put_u16(unsigned char* at, uint16_t value) { return put_le(at, value); }
unsigned char* put_u32(unsigned char* at, uint32_t value) { return put_le(at, value); }
unsigned char* put_u64(unsigned char* at, uint64_t value) { return put_le(at, value); }
unsigned char* put_string(unsigned char* at, std::string_view s) {
    at = put_u32(at, static_cast<uint32_t>(s.size()));
    if (!s.empty()) std::memcpy(at, s.data(), s.size());
    return at + s.size();
}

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

// The small records go through the output's buffer, with the running
// position in the file and the CRC of what was written since it was last
// reset.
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
    void u8(unsigned value) {
        unsigned char b[1];
        put_u8(b, value);
        bytes(b, 1);
    }
    void u16(uint16_t value) {
        unsigned char b[2];
        put_u16(b, value);
        bytes(b, 2);
    }
    void u32(uint32_t value) {
        unsigned char b[4];
        put_u32(b, value);
        bytes(b, 4);
    }
    void u64(uint64_t value) {
        unsigned char b[8];
        put_u64(b, value);
        bytes(b, 8);
    }
    void string(std::string_view s) {
        u32(static_cast<uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    void record_start(unsigned char op, uint64_t content_size) {
        u8(op);
        u64(content_size);
    }
    // Bytes that went to the file some other way, whose CRC is known.
    void written(uint64_t size, uint32_t crc) {
        crc_ = crc_combine(crc_, crc, size);
        position_ += size;
    }
    void block(const char* data, size_t size, uint32_t crc) {
        out_.put_block(data, size);
        written(size, crc);
    }

private:
    output_file& out_;
    uint64_t position_ = 0;
    uint32_t crc_ = 0;
};

uint64_t schema_content_size(const file_description& d) {
    return 2 + string_size(d.schema_name) + string_size(d.schema_encoding) +
           string_size(d.schema_data);
}
uint64_t channel_metadata_size(const file_description& d) {
    uint64_t size = 0;
    for (const metadata_entry& e : d.channel_metadata)
        size += string_size(e.key) + string_size(e.value);
    return size;
}
uint64_t channel_content_size(const file_description& d) {
    return 2 + 2 + string_size(d.topic) + string_size(d.message_encoding) + 4 +
           channel_metadata_size(d);
}
uint64_t header_content_size(const file_description& d) {
    return string_size(d.profile) + string_size(d.library);
}
constexpr uint64_t statistics_content_size = 8 + 2 + 4 + 4 + 4 + 4 + 8 + 8 + 4 + 10;
uint64_t chunk_index_content_size(compression method) {
    return 8 * 4 + 4 + 10 + 8 + string_size(compression_name(method)) + 8 + 8;
}
constexpr uint64_t summary_offset_content_size = 1 + 8 + 8;
constexpr uint64_t footer_content_size = 8 + 8 + 4;

void write_schema(record_sink& sink, const file_description& d) {
    sink.record_start(op_schema, schema_content_size(d));
    sink.u16(schema_id);
    sink.string(d.schema_name);
    sink.string(d.schema_encoding);
    sink.string(d.schema_data);
}

void write_channel(record_sink& sink, const file_description& d) {
    sink.record_start(op_channel, channel_content_size(d));
    sink.u16(channel_id);
    sink.u16(schema_id);
    sink.string(d.topic);
    sink.string(d.message_encoding);
    sink.u32(static_cast<uint32_t>(channel_metadata_size(d)));
    for (const metadata_entry& e : d.channel_metadata) {
        sink.string(e.key);
        sink.string(e.value);
    }
}

// Threads that build chunks, the writing one included: compressing is the
// work, so one per core the process may use, up to this many.
constexpr unsigned own_most_threads = 16;

// What every chunk's builder reads; never written once the chunks are
// being built.
struct chunk_plan {
    const message_stream* messages;
    compression method;
    int level;           // within compression_levels(method)
    uint64_t per_chunk;  // messages in every chunk but perhaps the last
    size_t record_size;  // bytes of one message record
    uint64_t chunk_count;

    uint64_t first_of(uint64_t chunk) const { return chunk * per_chunk; }
    uint64_t count_of(uint64_t chunk) const {
        return std::min(per_chunk, messages->count - first_of(chunk));
    }
    uint64_t records_size(uint64_t chunk) const { return count_of(chunk) * record_size; }
    size_t largest_records() const {
        return static_cast<size_t>(std::min(per_chunk, messages->count) * record_size);
    }
    uint64_t start_time(uint64_t chunk) const {
        return messages->log_time(messages->context, first_of(chunk));
    }
    uint64_t end_time(uint64_t chunk) const {
        return messages->log_time(messages->context, first_of(chunk) + count_of(chunk) - 1);
    }
};

size_t compress_bound(compression method, size_t size) {
    if (method == compression::zstd) return ZSTD_compressBound(size);
    if (method == compression::lz4) {
        LZ4F_preferences_t preferences{};
        preferences.autoFlush = 1;
        return LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(size, &preferences);
    }
    return size;
}

// A chunk record and its message index, built and waiting to be written.
struct chunk_block {
    unsigned char* data = nullptr;
    size_t size = 0;
    uint64_t compressed_size = 0;  // of the records field as stored
    uint32_t crc = 0;              // of all `size` bytes
    bool built = false;            // false: the compressor failed, or
    bool abandoned = false;        // its messages will never be had
};

// One thread's means of building chunks: room for a chunk's records
// before they are compressed, and the compressor with all the memory it
// will use, both had before the first chunk.
class chunk_builder {
public:
    chunk_builder() = default;
    chunk_builder(const chunk_builder&) = delete;
    chunk_builder& operator=(const chunk_builder&) = delete;
    ~chunk_builder() { free(); }

    bool make(const file_system& fs, const chunk_plan& plan) {
        fs_ = &fs;
        if (plan.method == compression::none) return true;
        records_ =
            static_cast<unsigned char*>(fs.allocate_zeroed(fs.context, plan.largest_records()));
        if (records_ == nullptr) return false;
        if (plan.method == compression::zstd) {
            // A fixed workspace: compressing then never allocates.
            const ZSTD_compressionParameters parameters =
                ZSTD_getCParams(plan.level, plan.largest_records(), 0);
            const size_t size = ZSTD_estimateCCtxSize_usingCParams(parameters);
            workspace_ = fs.allocate_zeroed(fs.context, size);
            if (workspace_ != nullptr) zstd_ = ZSTD_initStaticCCtx(workspace_, size);
            if (zstd_ == nullptr) return false;
            // The same parameters for every chunk, the last and smaller
            // one too, so the workspace always fits.
            const std::pair<ZSTD_cParameter, int> settings[] = {
                {ZSTD_c_compressionLevel, plan.level},
                {ZSTD_c_windowLog, static_cast<int>(parameters.windowLog)},
                {ZSTD_c_chainLog, static_cast<int>(parameters.chainLog)},
                {ZSTD_c_hashLog, static_cast<int>(parameters.hashLog)},
                {ZSTD_c_searchLog, static_cast<int>(parameters.searchLog)},
                {ZSTD_c_minMatch, static_cast<int>(parameters.minMatch)},
                {ZSTD_c_targetLength, static_cast<int>(parameters.targetLength)},
                {ZSTD_c_strategy, static_cast<int>(parameters.strategy)},
            };
            for (const auto& [name, value] : settings)
                if (ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, name, value))) return false;
            return true;
        }
        if (plan.method == compression::lz4) {
            LZ4F_CustomMem memory{allocate, nullptr, release, const_cast<file_system*>(&fs)};
            lz4_ = LZ4F_createCompressionContext_advanced(memory, LZ4F_VERSION);
            if (lz4_ == nullptr) return false;
            // An empty frame makes the context allocate what every later
            // frame of these preferences (the level's compressor) uses.
            unsigned char frame[64];
            const LZ4F_preferences_t preferences = lz4_preferences(plan.level, 0);
            const size_t begun = LZ4F_compressBegin(lz4_, frame, sizeof frame, &preferences);
            return !LZ4F_isError(begun) && !LZ4F_isError(LZ4F_compressEnd(
                                               lz4_, frame + begun, sizeof frame - begun, nullptr));
        }
        return false;
    }

    // Builds chunk `chunk` into `block`, whose data holds block_room bytes.
    void build(const chunk_plan& plan, uint64_t chunk, chunk_block& block);

private:
    void free() {
        if (lz4_ != nullptr) LZ4F_freeCompressionContext(lz4_);
        lz4_ = nullptr;
        if (workspace_ != nullptr) fs_->release(fs_->context, workspace_);
        if (records_ != nullptr) fs_->release(fs_->context, records_);
        workspace_ = nullptr;
        records_ = nullptr;
    }

    static void* allocate(void* context, size_t size) {
        const auto* fs = static_cast<const file_system*>(context);
        return fs->allocate_zeroed(fs->context, size);
    }
    static void release(void* context, void* block) {
        const auto* fs = static_cast<const file_system*>(context);
        if (block != nullptr) fs->release(fs->context, block);
    }
    static LZ4F_preferences_t lz4_preferences(int level, size_t content_size) {
        LZ4F_preferences_t preferences{};
        preferences.frameInfo.contentSize = content_size;
        preferences.compressionLevel = level;
        preferences.autoFlush = 1;
        return preferences;
    }

    // The compressed size of `size` bytes of records put at `out`, room
    // bytes at most; 0 when the compressor failed.
    size_t compress(const chunk_plan& plan, size_t size, unsigned char* out, size_t room) {
        if (plan.method == compression::zstd) {
            const size_t done = ZSTD_compress2(zstd_, out, room, records_, size);
            return ZSTD_isError(done) ? 0 : done;
        }
        if (plan.method == compression::lz4) {
            const LZ4F_preferences_t preferences = lz4_preferences(plan.level, size);
            const size_t begun = LZ4F_compressBegin(lz4_, out, room, &preferences);
            if (LZ4F_isError(begun)) return 0;
            const size_t body =
                LZ4F_compressUpdate(lz4_, out + begun, room - begun, records_, size, nullptr);
            if (LZ4F_isError(body)) return 0;
            const size_t end =
                LZ4F_compressEnd(lz4_, out + begun + body, room - begun - body, nullptr);
            return LZ4F_isError(end) ? 0 : begun + body + end;
        }
        return 0;
    }

    const file_system* fs_ = nullptr;
    unsigned char* records_ = nullptr;
    void* workspace_ = nullptr;
    ZSTD_CCtx* zstd_ = nullptr;  // inside workspace_
    LZ4F_cctx* lz4_ = nullptr;
};

// Bytes a chunk_block needs for the largest chunk of the plan.
size_t block_room(const chunk_plan& plan) {
    return chunk_prefix_size(plan.method) + compress_bound(plan.method, plan.largest_records()) +
           static_cast<size_t>(message_index_size(std::min(plan.per_chunk, plan.messages->count)));
}

// The message records of a chunk, one after another from `at`.
void fill_records(const chunk_plan& plan, uint64_t chunk, unsigned char* at) {
    const message_stream& m = *plan.messages;
    const uint64_t first = plan.first_of(chunk);
    const uint64_t count = plan.count_of(chunk);
    for (uint64_t k = first; k < first + count; ++k) {
        const uint64_t time = m.log_time(m.context, k);
        at = put_u8(at, op_message);
        at = put_u64(at, plan.record_size - record_prefix);
        at = put_u16(at, channel_id);
        at = put_u32(at, m.sequence(m.context, k));
        at = put_u64(at, time);
        at = put_u64(at, time);
        m.fill(m.context, k, at);
        at += m.message_size;
    }
}

void chunk_builder::build(const chunk_plan& plan, uint64_t chunk, chunk_block& block) {
    const uint64_t count = plan.count_of(chunk);
    const size_t raw_size = static_cast<size_t>(plan.records_size(chunk));
    const size_t prefix = chunk_prefix_size(plan.method);
    const size_t index_size = static_cast<size_t>(message_index_size(count));
    unsigned char* const start = block.data;
    unsigned char* const stored = start + prefix;
    block.built = false;
    block.abandoned = false;
    const message_stream& source = *plan.messages;
    if (source.wait != nullptr && !source.wait(source.context, plan.first_of(chunk) + count - 1)) {
        block.abandoned = true;
        return;
    }

    // Uncompressed records go straight into the block.
    size_t stored_size = raw_size;
    uint32_t raw_crc = 0;
    uint32_t stored_crc = 0;
    if (plan.method == compression::none) {
        fill_records(plan, chunk, stored);
        raw_crc = stored_crc = crc_update(0, stored, raw_size);
    } else {
        fill_records(plan, chunk, records_);
        raw_crc = crc_update(0, records_, raw_size);
        stored_size = compress(plan, raw_size, stored, compress_bound(plan.method, raw_size));
        if (stored_size == 0) return;
        stored_crc = crc_update(0, stored, stored_size);
    }

    unsigned char* at = start;
    at = put_u8(at, op_chunk);
    at = put_u64(at, prefix - record_prefix + stored_size);
    at = put_u64(at, plan.start_time(chunk));
    at = put_u64(at, plan.end_time(chunk));
    at = put_u64(at, raw_size);
    at = put_u32(at, raw_crc);
    at = put_string(at, compression_name(plan.method));
    put_u64(at, stored_size);

    // The message index: each message's time and where its record starts
    // among the uncompressed records.
    unsigned char* const index = stored + stored_size;
    at = put_u8(index, op_message_index);
    at = put_u64(at, index_size - record_prefix);
    at = put_u16(at, channel_id);
    at = put_u32(at, static_cast<uint32_t>(16 * count));
    for (uint64_t i = 0; i < count; ++i) {
        at = put_u64(at, source.log_time(source.context, plan.first_of(chunk) + i));
        at = put_u64(at, i * plan.record_size);
    }

    uint32_t crc = crc_combine(crc_update(0, start, prefix), stored_crc, stored_size);
    crc = crc_combine(crc, crc_update(0, index, index_size), index_size);
    block.size = prefix + stored_size + index_size;
    block.compressed_size = stored_size;
    block.crc = crc;
    block.built = true;
}

// The chunks of one file, built on the pipeline's threads, each with a
// builder of its own, and written in order through the sink.
struct chunk_work {
    using slot = chunk_block;

    const chunk_plan& plan;
    std::span<chunk_builder> builders;  // the writing thread's first
    record_sink& sink;
    output_file& out;
    uint64_t* compressed_sizes;
    bool abandoned = false;  // the last chunk looked at will never be had

    void build(unsigned builder, uint64_t chunk, chunk_block& block) {
        builders[builder].build(plan, chunk, block);
    }
    // Building waits for the messages (message_stream::wait).
    bool may_build_now(uint64_t) const { return true; }
    bool write(uint64_t chunk, const chunk_block& block) {
        abandoned = block.abandoned;
        if (!block.built) return false;
        sink.block(reinterpret_cast<const char*>(block.data), block.size, block.crc);
        compressed_sizes[chunk] = block.compressed_size;
        return !out.failed();
    }
};

}  // namespace

std::string_view compression_name(compression method) {
    switch (method) {
        case compression::zstd:
            return "zstd";
        case compression::lz4:
            return "lz4";
        case compression::none:
            break;
    }
    return "";
}

level_range compression_levels(compression method) {
    switch (method) {
        case compression::zstd:
            return {1, 19, 3};
        case compression::lz4:
            return {1, 12, 1};  // LZ4HC_CLEVEL_MAX
        case compression::none:
            break;
    }
    return {0, 0, 0};
}

uint64_t messages_per_chunk(size_t message_size, size_t chunk_bytes) {
    return std::max<uint64_t>(1, chunk_bytes / message_record_size(message_size));
}

uint64_t expected_size(const file_description& d, uint64_t count, size_t message_size,
                       const write_options& options) {
    const uint64_t per_chunk = messages_per_chunk(message_size, options.chunk_bytes);
    const uint64_t chunks = (count + per_chunk - 1) / per_chunk;
    const uint64_t records = count * message_record_size(message_size);
    // Recorded scans' records compress to about this share of their size
    // at the standard levels (measured on the Freiburg and Intel logs; only
    // a progress line uses it).
    const uint64_t percent = options.method == compression::zstd  ? 30
                             : options.method == compression::lz4 ? 50
                                                                  : 100;
    const uint64_t stored = records / 100 * percent + records % 100 * percent / 100;
    const uint64_t schema = record_prefix + schema_content_size(d);
    const uint64_t channel = record_prefix + channel_content_size(d);
    const uint64_t data = sizeof magic + record_prefix + header_content_size(d) + schema + channel +
                          chunks * (chunk_prefix_size(options.method)) + stored +
                          chunks * message_index_size(0) + 16 * count;
    const uint64_t summary = schema + channel + record_prefix + statistics_content_size +
                             chunks * (record_prefix + chunk_index_content_size(options.method));
    const uint64_t groups = chunks > 0 ? 4 : 3;
    return data + record_prefix + 4 + summary +
           groups * (record_prefix + summary_offset_content_size) + record_prefix +
           footer_content_size + sizeof magic;
}

write_result write_file(output_file& out, const file_description& d, const message_stream& messages,
                        const write_options& options) {
    const file_system& fs = out.fs();
    const uint64_t count = messages.count;

    chunk_plan plan{};
    plan.messages = &messages;
    plan.method = options.method;
    const level_range levels = compression_levels(options.method);
    plan.level = options.level == 0 ? levels.standard
                                    : std::clamp(options.level, levels.lowest, levels.highest);
    plan.record_size = message_record_size(messages.message_size);
    plan.per_chunk = messages_per_chunk(messages.message_size, options.chunk_bytes);
    plan.chunk_count = (count + plan.per_chunk - 1) / plan.per_chunk;
    const uint64_t chunk_count = plan.chunk_count;
    if (chunk_count > std::numeric_limits<size_t>::max() / sizeof(uint64_t) ||
        plan.per_chunk > std::numeric_limits<size_t>::max() / plan.record_size / 2)
        return write_result::no_memory;

    // Everything the chunks need is had before the first is built: the
    // compressed sizes for the summary, a builder per thread, the blocks.
    struct owned_blocks {
        const file_system& fs;
        std::array<void*, max_pipeline_slots + 1> blocks{};
        size_t count = 0;
        void* add(size_t size) {
            void* block = fs.allocate_zeroed(fs.context, size);
            if (block != nullptr) blocks[count++] = block;
            return block;
        }
        ~owned_blocks() {
            for (size_t i = 0; i < count; ++i) fs.release(fs.context, blocks[i]);
        }
    } memory{fs};
    uint64_t* compressed_sizes = nullptr;
    std::array<chunk_builder, max_threads> builders;
    size_t builder_count = 0;
    std::array<chunk_block, max_pipeline_slots> slots;
    size_t slot_count = 0;
    if (chunk_count > 0) {
        compressed_sizes =
            static_cast<uint64_t*>(memory.add(static_cast<size_t>(chunk_count) * sizeof(uint64_t)));
        if (compressed_sizes == nullptr) return write_result::no_memory;
        const uint64_t threads = std::min<uint64_t>(threads_for_run(own_most_threads), chunk_count);
        while (builder_count < threads && builders[builder_count].make(fs, plan)) ++builder_count;
        const size_t room = block_room(plan);
        while (slot_count < pipeline_slots(static_cast<unsigned>(builder_count)) &&
               (slots[slot_count].data = static_cast<unsigned char*>(memory.add(room))) != nullptr)
            ++slot_count;
        if (builder_count == 0 || slot_count == 0) return write_result::no_memory;
    }

    // Data section: magic, Header, Schema, Channel, the chunks.
    record_sink sink(out);
    sink.bytes(magic, sizeof magic);
    sink.record_start(op_header, header_content_size(d));
    sink.string(d.profile);
    sink.string(d.library);
    write_schema(sink, d);
    write_channel(sink, d);

    const uint64_t data_chunks_at = sink.position();
    if (chunk_count > 0) {
        chunk_work work{plan, std::span(builders.data(), builder_count), sink, out,
                        compressed_sizes};
        ordered_pipeline<chunk_work> pipeline(work, chunk_count, std::span(slots.data(), slot_count));
        pipeline.start(fs, static_cast<unsigned>(builder_count - 1));
        if (pipeline.run() < chunk_count) {
            if (out.failed()) return write_result::write_failed;
            return work.abandoned ? write_result::abandoned : write_result::no_memory;
        }
    }

    // Data End, then the summary (whose CRC starts after Data End), its
    // offsets and the footer.
    const uint32_t data_crc = sink.crc();
    sink.record_start(op_data_end, 4);
    sink.u32(data_crc);
    const uint64_t summary_start = sink.position();
    sink.reset_crc();

    struct group {
        unsigned char op;
        uint64_t start, length;
    };
    std::array<group, 4> groups{};
    size_t group_count = 0;
    auto begin_group = [&](unsigned char op) { groups[group_count++] = {op, sink.position(), 0}; };
    auto end_group = [&] {
        group& g = groups[group_count - 1];
        g.length = sink.position() - g.start;
    };

    begin_group(op_schema);
    write_schema(sink, d);
    end_group();
    begin_group(op_channel);
    write_channel(sink, d);
    end_group();

    begin_group(op_statistics);
    sink.record_start(op_statistics, statistics_content_size);
    sink.u64(count);
    sink.u16(1);  // schemas
    sink.u32(1);  // channels
    sink.u32(0);  // attachments
    sink.u32(0);  // metadata
    sink.u32(static_cast<uint32_t>(chunk_count));
    sink.u64(count > 0 ? messages.log_time(messages.context, 0) : 0);
    sink.u64(count > 0 ? messages.log_time(messages.context, count - 1) : 0);
    sink.u32(2 + 8);  // the one channel's count
    sink.u16(channel_id);
    sink.u64(count);
    end_group();

    if (chunk_count > 0) {
        begin_group(op_chunk_index);
        const std::string_view name = compression_name(options.method);
        uint64_t chunk_at = data_chunks_at;
        for (uint64_t c = 0; c < chunk_count; ++c) {
            const uint64_t chunk_length = chunk_prefix_size(options.method) + compressed_sizes[c];
            const uint64_t index_length = message_index_size(plan.count_of(c));
            sink.record_start(op_chunk_index, chunk_index_content_size(options.method));
            sink.u64(plan.start_time(c));
            sink.u64(plan.end_time(c));
            sink.u64(chunk_at);
            sink.u64(chunk_length);
            sink.u32(2 + 8);  // the one channel's message index
            sink.u16(channel_id);
            sink.u64(chunk_at + chunk_length);
            sink.u64(index_length);
            sink.string(name);
            sink.u64(compressed_sizes[c]);
            sink.u64(plan.records_size(c));
            chunk_at += chunk_length + index_length;
        }
        end_group();
    }

    const uint64_t summary_offset_start = sink.position();
    for (size_t i = 0; i < group_count; ++i) {
        sink.record_start(op_summary_offset, summary_offset_content_size);
        sink.u8(groups[i].op);
        sink.u64(groups[i].start);
        sink.u64(groups[i].length);
    }
    // The summary's CRC runs to the end of the footer's second field.
    sink.record_start(op_footer, footer_content_size);
    sink.u64(summary_start);
    sink.u64(summary_offset_start);
    sink.u32(sink.crc());
    sink.bytes(magic, sizeof magic);
    return out.failed() ? write_result::write_failed : write_result::ok;
}

}  // namespace scanlist::mcap
