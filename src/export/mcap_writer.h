// An MCAP file of one channel of messages that are all the same size, as a
// recording of a scan file is (and perhaps one message on a channel of its
// own, file_description::single): the leading magic, a Header, the Schema and
// Channel, the messages in Chunks (each followed by its Message Index),
// Data End with the data section's CRC, a summary section (Schema,
// Channel, Statistics, one Chunk Index per chunk), a Summary Offset for
// each of those groups, the Footer with the summary's CRC, the trailing
// magic. Integers are little-endian; every CRC is zlib's CRC-32.
//
// Chunks hold a fixed number of messages, as many as fit in
// `chunk_bytes` of records (at least one), and are compressed with zstd, the
// LZ4 frame format or not at all. Several threads build and compress
// chunks at once (one per core, at most 16, or as set_thread_limit says);
// they are written in order, so the file is the same byte for byte
// whatever the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "output/output_file.h"

namespace scanlist::mcap {

// bz2 is the ROS 1 bag's alone (compressions_of in export_format.h); an
// MCAP file is never given it.
enum class compression { none, zstd, lz4, bz2 };

// The name a Chunk record gives its compression: "", "zstd", "lz4".
constexpr std::string_view compression_name(compression method) {
    switch (method) {
        case compression::zstd: return "zstd";
        case compression::lz4: return "lz4";
        case compression::bz2: return "bz2";
        case compression::none: break;
    }
    return "";
}

// Every method by the name a user gives it, in the order messages list them.
struct named_compression {
    std::string_view name;
    compression method;
};
inline constexpr named_compression compression_methods[] = {
    {"none", compression::none}, {"zstd", compression::zstd}, {"lz4", compression::lz4}};

// The name a user gives `method` ("none" too; "bz2", a bag's).
constexpr std::string_view compression_word(compression method) {
    if (method == compression::bz2) return "bz2";
    for (const named_compression& c : compression_methods)
        if (c.method == method) return c.name;
    return "";
}

// The method called `name` exactly; nullptr for none of them.
constexpr const named_compression* find_compression(std::string_view name) {
    for (const named_compression& c : compression_methods)
        if (c.name == name) return &c;
    return nullptr;
}

// The method called `name` among those and bz2, which only the ROS 1 bag
// takes (so the messages naming the methods stay those of the mcap).
inline constexpr named_compression bag_only_compression = {"bz2", compression::bz2};
constexpr const named_compression* find_any_compression(std::string_view name) {
    return name == bag_only_compression.name ? &bag_only_compression : find_compression(name);
}

// The levels a method takes and the one it has by default; none takes none
// (all three 0). zstd: its levels 1 to 19 (the ones without long windows).
// LZ4: the frame format's compressionLevel, 1 and 2 its fast compressor
// (the same bytes), 3 to 12 its high-compression one (LZ4 HC).
struct level_range {
    int lowest, highest, standard;
};
// Inline, as the rest of these facts: a build without the MCAP writer
// still checks and words a request for it.
constexpr level_range compression_levels(compression method) {
    switch (method) {
        case compression::zstd: return {1, 19, 3};
        case compression::lz4: return {1, 12, 1};  // LZ4HC_CLEVEL_MAX
        case compression::bz2:
        case compression::none: break;
    }
    return {0, 0, 0};
}

struct metadata_entry {
    std::string_view key, value;
};

// One message on a second channel of its own (schema and channel 2),
// stored in a chunk of its own, uncompressed, before the stream's chunks:
// a recording's static transform.
struct single_message {
    std::string_view schema_name, schema_encoding, schema_data;
    std::string_view topic, message_encoding;
    std::span<const metadata_entry> channel_metadata = {};
    std::span<const unsigned char> data;
    uint64_t log_time = 0;  // also its publish time
    uint32_t sequence = 0;
};

// A message beside each of the stream's, on a channel of its own (schema
// and channel 3), each of a size of its own: a scan's point cloud, made
// from the scan's message. Companion k follows message k in its chunk,
// with its times and sequence number; its chunk's size is then its own,
// and the chunks hold as many messages as fit with every companion at its
// largest.
struct companion_stream {
    std::string_view schema_name, schema_encoding, schema_data;
    std::string_view topic, message_encoding;
    std::span<const metadata_entry> channel_metadata = {};
    const void* context = nullptr;
    size_t largest = 0;  // the most bytes of data of one
    // Writes companion k at `data` (room for `largest` bytes) from the
    // data of message k; returns its size. Called as message_stream's
    // callbacks are, from several threads at once.
    size_t (*fill)(const void* context, uint64_t k, const unsigned char* message,
                   unsigned char* data) = nullptr;
};

// What the file says about itself and its one channel.
struct file_description {
    std::string_view profile;           // Header.profile, e.g. "ros2"
    std::string_view library;           // Header.library: the writing program and version
    std::string_view schema_name;       // e.g. "sensor_msgs/msg/LaserScan"
    std::string_view schema_encoding;   // e.g. "ros2msg"
    std::string_view schema_data;       // the definition text
    std::string_view topic;             // e.g. "/scan"
    std::string_view message_encoding;  // e.g. "cdr"
    std::span<const metadata_entry> channel_metadata = {};  // the channel's, by key
    const single_message* single = nullptr;  // a second channel's one message, if any
    const companion_stream* companion = nullptr;  // a third channel beside the stream, if any
};

// The messages, made on demand. Every callback may be called from several
// threads at once, so they must only read shared state.
struct message_stream {
    const void* context;
    uint64_t count;       // messages
    size_t message_size;  // bytes of data of every message
    // Log time of message k in nanoseconds (also its publish time); never
    // decreasing with k.
    uint64_t (*log_time)(const void* context, uint64_t k);
    // Sequence number of message k.
    uint32_t (*sequence)(const void* context, uint64_t k);
    // Writes the message_size bytes of message k at `data`.
    void (*fill)(const void* context, uint64_t k, unsigned char* data);
    // Waits until messages 0..k can be made (their data may still be
    // arriving); false when they never will, which ends the file with
    // write_result::abandoned. nullptr: every message can be made at once.
    bool (*wait)(const void* context, uint64_t k) = nullptr;
};

struct write_options {
    compression method = compression::zstd;
    // A level of compression_levels(method); 0 for its standard one.
    int level = 0;
    size_t chunk_bytes = size_t{1} << 20;  // records per chunk, uncompressed
};

enum class write_result {
    ok,
    write_failed,  // out.failed(): a write failed
    no_memory,     // memory for the compressor or the chunks could not be had
    abandoned,     // messages.wait said a message will never be had
};

// Writes the whole file to `out` (after whatever it already holds, which
// counts as the start of the file: normally nothing). The caller then
// finishes or drops `out`; on any result but ok the bytes are incomplete.
write_result write_file(output_file& out, const file_description& description,
                        const message_stream& messages, const write_options& options);

// Sizes of the records, for callers that want to know the file's size.
// The record of one message: opcode, length, channel, sequence, two
// times and the data.
constexpr size_t message_record_size(size_t message_size) {
    return 1 + 8 + 2 + 4 + 8 + 8 + message_size;
}
// Messages per chunk for `chunk_bytes` (without a companion).
uint64_t messages_per_chunk(size_t message_size, size_t chunk_bytes);

// The size of the file write_file writes for `count` messages: exact
// without compression and without a companion, an estimate otherwise
// (every companion taken at its largest).
uint64_t expected_size(const file_description& description, uint64_t count, size_t message_size,
                       const write_options& options);

}  // namespace scanlist::mcap
