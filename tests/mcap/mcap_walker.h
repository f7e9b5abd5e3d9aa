// An MCAP reader of the tests' own, written from the format's published
// description and sharing no code with the writer: it walks every record
// of a file, decompresses the chunks (zstd, LZ4 frames), and checks what a
// strict reader may: the magic at both ends, the record lengths, which
// records may appear where, every CRC (computed here from the polynomial), the
// message indexes against the messages they point at, the chunk indexes
// against the chunks, the statistics against the messages, the summary
// offsets against the summary, the footer against the sections.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mcap_check {

struct message {
    uint16_t channel_id;
    uint32_t sequence;
    uint64_t log_time;
    uint64_t publish_time;
    std::string data;
};

struct statistics {
    uint64_t message_count = 0;
    uint16_t schema_count = 0;
    uint32_t channel_count = 0;
    uint32_t attachment_count = 0;
    uint32_t metadata_count = 0;
    uint32_t chunk_count = 0;
    uint64_t message_start_time = 0;
    uint64_t message_end_time = 0;
    std::map<uint16_t, uint64_t> channel_message_counts;
};

struct contents {
    std::string profile, library;
    uint16_t schema_id = 0;
    std::string schema_name, schema_encoding, schema_data;
    uint16_t channel_id = 0, channel_schema_id = 0;
    std::string topic, message_encoding;
    std::map<std::string, std::string> channel_metadata;
    std::vector<message> messages;  // the first channel's, in file order
    // A second channel of its own schema (a recording's /tf_static), if any.
    bool has_second = false;
    uint16_t second_channel_id = 0;
    std::string second_schema_name, second_schema_encoding, second_schema_data;
    std::string second_topic, second_message_encoding;
    std::map<std::string, std::string> second_channel_metadata;
    std::vector<message> second_messages;
    // Every further channel, each of a schema of its own (a recording's
    // /cloud), in file order.
    struct further_channel {
        uint16_t id = 0, schema_id = 0;
        std::string schema_name, topic, message_encoding;
        std::vector<message> messages;
    };
    std::vector<further_channel> further;
    // Of the chunks that hold the first channel's messages.
    std::vector<std::string> chunk_compressions;
    std::vector<uint64_t> chunk_message_counts;
    statistics stats;
    std::vector<uint8_t> summary_groups;  // group opcodes, in order
};

// Walks `file`; "" when it is well formed (and `out` then describes it),
// otherwise the first problem found.
std::string walk(std::string_view file, contents& out);

// CRC-32 (IEEE 802.3, reflected, as zlib's), from the polynomial.
uint32_t crc32_reference(std::string_view bytes, uint32_t crc = 0);

}  // namespace mcap_check
