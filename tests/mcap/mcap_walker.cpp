#include "mcap_walker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include <zstd.h>
#include <lz4frame.h>

namespace mcap_check {

namespace {

constexpr std::string_view magic("\x89MCAP0\r\n", 8);

// Bounds-checked little-endian reads over a span of bytes; after the first
// read past the end every later read fails too.
class cursor {
public:
    explicit cursor(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

    uint64_t uint(int size) {
        const auto n = static_cast<size_t>(size);
        if (!take(n)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= uint64_t{static_cast<unsigned char>(bytes_[at_ - n + i])} << (8 * i);
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(uint(1)); }
    uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
    uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
    uint64_t u64() { return uint(8); }
    std::string_view bytes(uint64_t size) {
        if (size > left() || !take(static_cast<size_t>(size))) {
            ok_ = false;
            return {};
        }
        return bytes_.substr(at_ - static_cast<size_t>(size), static_cast<size_t>(size));
    }
    std::string string() { return std::string(bytes(u32())); }

private:
    bool take(size_t size) {
        if (!ok_ || size > bytes_.size() - at_) {
            ok_ = false;
            return false;
        }
        at_ += size;
        return true;
    }

    std::string_view bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

struct record {
    uint8_t op;
    uint64_t offset;        // of the opcode
    std::string_view body;  // the content
    uint64_t size() const { return 9 + body.size(); }
};

// Reads one record at the cursor; false when it runs past the end.
bool next_record(cursor& c, uint64_t base, record& r) {
    r.offset = base + c.at();
    r.op = c.u8();
    const uint64_t length = c.u64();
    r.body = c.bytes(length);
    return c.ok();
}

std::string at(const char* what, uint64_t offset) {
    return std::string(what) + " (at byte " + std::to_string(offset) + ")";
}

// One zstd and one LZ4 frame decoder for all the chunks of a walk: their
// buffers are had once, not for every chunk.
class decoders {
public:
    decoders() = default;
    decoders(const decoders&) = delete;
    decoders& operator=(const decoders&) = delete;
    ~decoders() {
        if (lz4_ != nullptr) LZ4F_freeDecompressionContext(lz4_);
        ZSTD_freeDCtx(zstd_);
    }
    // A context at the start of a frame, or nullptr.
    LZ4F_dctx* lz4() {
        if (lz4_ == nullptr) {
            if (LZ4F_isError(LZ4F_createDecompressionContext(&lz4_, LZ4F_VERSION))) lz4_ = nullptr;
        } else {
            LZ4F_resetDecompressionContext(lz4_);
        }
        return lz4_;
    }
    // A context (ZSTD_decompressDCtx starts every frame afresh), or nullptr.
    ZSTD_DCtx* zstd() {
        if (zstd_ == nullptr) zstd_ = ZSTD_createDCtx();
        return zstd_;
    }

private:
    LZ4F_dctx* lz4_ = nullptr;
    ZSTD_DCtx* zstd_ = nullptr;
};

bool decompress(std::string_view compression, std::string_view stored, uint64_t size,
                decoders& decode, std::string& out) {
    out.assign(static_cast<size_t>(size), '\0');
    if (compression.empty()) {
        if (stored.size() != size) return false;
        out.assign(stored);
        return true;
    }
    if (compression == "zstd") {
        ZSTD_DCtx* const context = decode.zstd();
        if (context == nullptr) return false;
        const size_t got =
            ZSTD_decompressDCtx(context, out.data(), out.size(), stored.data(), stored.size());
        return !ZSTD_isError(got) && got == size;
    }
    if (compression == "lz4") {
        LZ4F_dctx* const context = decode.lz4();
        if (context == nullptr) return false;
        size_t produced = 0, consumed = 0;
        bool whole = false;
        while (consumed < stored.size()) {
            size_t room = out.size() - produced;
            size_t in = stored.size() - consumed;
            const size_t hint = LZ4F_decompress(context, out.data() + produced, &room,
                                                stored.data() + consumed, &in, nullptr);
            if (LZ4F_isError(hint) || (in == 0 && room == 0)) break;
            produced += room;
            consumed += in;
            if (hint == 0) {
                whole = consumed == stored.size();
                break;
            }
        }
        return whole && produced == size;
    }
    return false;
}

struct chunk_seen {
    uint64_t offset, length;
    uint64_t start_time, end_time;
    std::string compression;
    uint64_t compressed_size, uncompressed_size;
    uint64_t index_offset, index_length;  // the message index records after it
    std::map<uint16_t, uint64_t> index_offsets;
};

}  // namespace

uint32_t crc32_reference(std::string_view bytes, uint32_t crc) {
    // steps[0][v]: the polynomial's eight steps over byte value v, taken bit
    // by bit; steps[k][v]: the same byte followed by k zero bytes. Eight
    // bytes at a time then ("slicing by eight"), as fast as the files need.
    using table = std::array<std::array<uint32_t, 256>, 8>;
    static const table steps = [] {
        table t{};
        for (uint32_t v = 0; v < 256; ++v) {
            uint32_t c = v;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[0][v] = c;
        }
        for (size_t k = 1; k < 8; ++k)
            for (uint32_t v = 0; v < 256; ++v)
                t[k][v] = (t[k - 1][v] >> 8) ^ t[0][t[k - 1][v] & 0xffu];
        return t;
    }();
    auto byte_at = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    crc = ~crc;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const uint32_t one =
            crc ^ (byte_at(i) | byte_at(i + 1) << 8 | byte_at(i + 2) << 16 | byte_at(i + 3) << 24);
        crc = steps[7][one & 0xffu] ^ steps[6][(one >> 8) & 0xffu] ^
              steps[5][(one >> 16) & 0xffu] ^ steps[4][one >> 24] ^ steps[3][byte_at(i + 4)] ^
              steps[2][byte_at(i + 5)] ^ steps[1][byte_at(i + 6)] ^ steps[0][byte_at(i + 7)];
    }
    for (; i < bytes.size(); ++i) crc = (crc >> 8) ^ steps[0][(crc ^ byte_at(i)) & 0xffu];
    return ~crc;
}

std::string walk(std::string_view file, contents& out) {
    out = contents{};
    decoders decode;
    if (file.size() < 2 * magic.size() + 9 + 20 || file.substr(0, magic.size()) != magic)
        return "no leading magic";
    if (file.substr(file.size() - magic.size()) != magic) return "no trailing magic";
    const std::string_view records = file.substr(magic.size(), file.size() - 2 * magic.size());
    cursor c(records);
    const uint64_t base = magic.size();

    record r{};
    if (!next_record(c, base, r) || r.op != 0x01) return "the first record is no Header";
    {
        cursor h(r.body);
        out.profile = h.string();
        out.library = h.string();
        if (!h.ok()) return "Header too short";
    }

    // The data section, up to Data End.
    bool have_schema = false, have_channel = false;
    std::vector<chunk_seen> chunks;
    uint64_t data_end_offset = 0;
    uint32_t data_crc = 0;
    std::vector<std::string> schema_records, channel_records;  // in file order
    uint16_t second_schema_id = 0;
    std::map<uint16_t, std::string> further_schemas;  // id -> name, past the second
    std::map<uint16_t, size_t> further_ids;           // channel id -> out.further's index
    for (;;) {
        if (!next_record(c, base, r)) return "a data section record runs past the end";
        if (r.op == 0x0F) {
            cursor d(r.body);
            data_crc = d.u32();
            if (!d.ok()) return "Data End too short";
            data_end_offset = r.offset;
            break;
        }
        switch (r.op) {
            case 0x03: {
                cursor s(r.body);
                const uint16_t id = s.u16();
                std::string name = s.string(), encoding = s.string(), data = s.string();
                if (!s.ok() || s.left() != 0) return at("Schema of the wrong length", r.offset);
                if (id == 0) return "Schema id 0";
                if ((have_schema && id == out.schema_id) || (schema_records.size() > 1 && id == second_schema_id) ||
                    further_schemas.count(id) != 0)
                    return "two Schemas of one id";
                if (schema_records.size() < 2) {
                    const bool second = have_schema;
                    (second ? second_schema_id : out.schema_id) = id;
                    (second ? out.second_schema_name : out.schema_name) = std::move(name);
                    (second ? out.second_schema_encoding : out.schema_encoding) = std::move(encoding);
                    (second ? out.second_schema_data : out.schema_data) = std::move(data);
                } else {
                    further_schemas[id] = std::move(name);
                }
                have_schema = true;
                schema_records.emplace_back(r.body);
                break;
            }
            case 0x04: {
                const bool second = have_channel;
                cursor s(r.body);
                const uint16_t id = s.u16();
                const uint16_t schema = s.u16();
                std::string topic = s.string(), encoding = s.string();
                std::map<std::string, std::string> metadata;
                cursor map(s.bytes(s.u32()));
                while (map.ok() && map.left() > 0) {
                    std::string key = map.string();
                    metadata[key] = map.string();
                }
                if (!s.ok() || !map.ok() || s.left() != 0)
                    return at("Channel of the wrong length", r.offset);
                const bool further = channel_records.size() >= 2;
                if (further) {
                    const auto known = further_schemas.find(schema);
                    if (known == further_schemas.end()) return "Channel before its Schema";
                    if (id == out.channel_id || id == out.second_channel_id || further_ids.count(id) != 0)
                        return "two Channels of one id";
                    further_ids[id] = out.further.size();
                    out.further.push_back({id, schema, known->second, std::move(topic), std::move(encoding), {}});
                } else if (schema != (second ? second_schema_id : out.schema_id) || schema == 0) {
                    return "Channel before its Schema";
                } else if (second) {
                    if (id == out.channel_id) return "two Channels of one id";
                    out.has_second = true;
                    out.second_channel_id = id;
                    out.second_topic = std::move(topic);
                    out.second_message_encoding = std::move(encoding);
                    out.second_channel_metadata = std::move(metadata);
                } else {
                    out.channel_id = id;
                    out.channel_schema_id = schema;
                    out.topic = std::move(topic);
                    out.message_encoding = std::move(encoding);
                    out.channel_metadata = std::move(metadata);
                }
                have_channel = true;
                channel_records.emplace_back(r.body);
                break;
            }
            case 0x06: {
                chunk_seen seen{};
                seen.offset = r.offset;
                seen.length = r.size();
                cursor k(r.body);
                seen.start_time = k.u64();
                seen.end_time = k.u64();
                seen.uncompressed_size = k.u64();
                const uint32_t crc = k.u32();
                seen.compression = k.string();
                seen.compressed_size = k.u64();
                const std::string_view stored = k.bytes(seen.compressed_size);
                if (!k.ok() || k.left() != 0) return at("Chunk of the wrong length", r.offset);
                std::string inner;
                // No test writes chunks this large: a damaged size, not a
                // reason to run out of memory.
                if (seen.uncompressed_size > (uint64_t{1} << 28))
                    return at("a chunk's uncompressed size is implausible", r.offset);
                if (!decompress(seen.compression, stored, seen.uncompressed_size, decode, inner))
                    return at("a chunk does not decompress to its size", r.offset);
                if (crc == 0 || crc32_reference(inner) != crc)
                    return at("a chunk's uncompressed CRC is wrong", r.offset);
                // Its records: messages only here, on a known channel.
                cursor m(inner);
                // The messages by offset in the chunk (increasing, as read):
                // their log times, and whether an index entry points at them.
                struct message_at {
                    uint64_t offset, log_time;
                    bool indexed;
                };
                std::vector<message_at> times_at;
                uint64_t first = UINT64_MAX, last = 0, count = 0, stream_count = 0;
                while (m.ok() && m.left() > 0) {
                    const uint64_t offset = m.at();
                    record inside{};
                    if (!next_record(m, 0, inside))
                        return at("a chunk's record runs past its end", r.offset);
                    if (inside.op != 0x05)
                        return at("a chunk holds a record other than Message", r.offset);
                    cursor msg(inside.body);
                    message e;
                    e.channel_id = msg.u16();
                    e.sequence = msg.u32();
                    e.log_time = msg.u64();
                    e.publish_time = msg.u64();
                    if (!msg.ok()) return "Message too short";
                    e.data = std::string(msg.bytes(msg.left()));
                    const bool on_second = out.has_second && e.channel_id == out.second_channel_id;
                    const auto on_further = further_ids.find(e.channel_id);
                    if (!have_channel ||
                        (e.channel_id != out.channel_id && !on_second && on_further == further_ids.end()))
                        return "a Message on an unknown channel";
                    first = std::min(first, e.log_time);
                    last = std::max(last, e.log_time);
                    times_at.push_back({offset, e.log_time, false});
                    if (on_second) {
                        out.second_messages.push_back(std::move(e));
                    } else if (on_further != further_ids.end()) {
                        out.further[on_further->second].messages.push_back(std::move(e));
                    } else {
                        ++stream_count;
                        out.messages.push_back(std::move(e));
                    }
                    ++count;
                }
                if (count == 0) return at("an empty chunk", r.offset);
                if (seen.start_time != first || seen.end_time != last)
                    return at("a chunk's time bounds are not its messages'", r.offset);
                // Its message indexes follow at once: one per channel.
                seen.index_offset = base + c.at();
                size_t indexed = 0;
                while (c.ok() && c.left() > 0) {
                    cursor peek = c;
                    record index{};
                    if (!next_record(peek, base, index) || index.op != 0x07) break;
                    c = peek;
                    cursor x(index.body);
                    const uint16_t channel = x.u16();
                    cursor entries(x.bytes(x.u32()));
                    if (!x.ok() || x.left() != 0) return "Message Index of the wrong length";
                    if (seen.index_offsets.count(channel) != 0)
                        return "two Message Indexes of one channel";
                    seen.index_offsets[channel] = index.offset;
                    uint64_t previous = 0;
                    while (entries.ok() && entries.left() > 0) {
                        const uint64_t time = entries.u64();
                        const uint64_t offset = entries.u64();
                        if (!entries.ok()) return "a Message Index entry cut short";
                        const auto found = std::lower_bound(
                            times_at.begin(), times_at.end(), offset,
                            [](const message_at& m, uint64_t o) { return m.offset < o; });
                        if (found == times_at.end() || found->offset != offset ||
                            found->log_time != time)
                            return at("a Message Index entry points at no message of its time",
                                      index.offset);
                        if (time < previous) return "a Message Index out of time order";
                        previous = time;
                        if (!found->indexed) ++indexed;
                        found->indexed = true;
                    }
                }
                seen.index_length = base + c.at() - seen.index_offset;
                if (indexed != times_at.size())
                    return at("a chunk's messages are not all indexed", r.offset);
                if (stream_count > 0) {
                    out.chunk_compressions.push_back(seen.compression);
                    out.chunk_message_counts.push_back(stream_count);
                }
                chunks.push_back(std::move(seen));
                break;
            }
            default:
                return at("a record that has no place in this data section", r.offset);
        }
    }
    if (crc32_reference(file.substr(0, static_cast<size_t>(data_end_offset))) != data_crc)
        return "the data section CRC is wrong";

    // The summary and its offsets, up to the Footer.
    const uint64_t summary_start = base + c.at();
    std::vector<record> summary;
    record footer{};
    for (;;) {
        if (!next_record(c, base, r)) return "a summary record runs past the end";
        if (r.op == 0x02) {
            footer = r;
            break;
        }
        summary.push_back(r);
    }
    if (c.left() != 0) return "bytes after the Footer";
    cursor f(footer.body);
    const uint64_t footer_summary_start = f.u64();
    const uint64_t footer_offsets_start = f.u64();
    const uint32_t summary_crc = f.u32();
    if (!f.ok() || f.left() != 0) return "Footer of the wrong length";
    if (footer_summary_start != summary_start) return "the Footer's summary start is wrong";
    const uint64_t footer_prefix_end = footer.offset + 9 + 16;
    if (summary_crc == 0 ||
        crc32_reference(file.substr(static_cast<size_t>(summary_start),
                                    static_cast<size_t>(footer_prefix_end - summary_start))) !=
            summary_crc)
        return "the summary CRC is wrong";

    // Summary offsets come last; everything before them is grouped by opcode.
    size_t first_offset = summary.size();
    while (first_offset > 0 && summary[first_offset - 1].op == 0x0E) --first_offset;
    if (first_offset == summary.size()) return "no Summary Offset records";
    if (footer_offsets_start != summary[first_offset].offset)
        return "the Footer's summary offset start is wrong";
    std::map<uint8_t, std::pair<uint64_t, uint64_t>> groups;  // op -> start, length
    for (size_t i = 0; i < first_offset; ++i) {
        const record& s = summary[i];
        if (s.op == 0x0E) return "a Summary Offset among the summary records";
        if (groups.count(s.op) != 0) {
            auto& g = groups[s.op];
            if (g.first + g.second != s.offset) return "the summary is not grouped by opcode";
            g.second += s.size();
        } else {
            groups[s.op] = {s.offset, s.size()};
            out.summary_groups.push_back(s.op);
        }
    }
    std::set<uint8_t> offsets_seen;
    for (size_t i = first_offset; i < summary.size(); ++i) {
        cursor o(summary[i].body);
        const uint8_t op = o.u8();
        const uint64_t start = o.u64(), length = o.u64();
        if (!o.ok() || o.left() != 0) return "Summary Offset of the wrong length";
        auto g = groups.find(op);
        if (g == groups.end() || g->second.first != start || g->second.second != length)
            return "a Summary Offset that matches no group";
        offsets_seen.insert(op);
    }
    if (offsets_seen.size() != groups.size()) return "a summary group without its Summary Offset";

    size_t chunk_index = 0, schema_index = 0, channel_index = 0;
    bool have_statistics = false;
    for (size_t i = 0; i < first_offset; ++i) {
        const record& s = summary[i];
        switch (s.op) {
            case 0x03:
                if (schema_index >= schema_records.size() ||
                    std::string(s.body) != schema_records[schema_index++])
                    return "the summary's Schema differs";
                break;
            case 0x04:
                if (channel_index >= channel_records.size() ||
                    std::string(s.body) != channel_records[channel_index++])
                    return "the summary's Channel differs";
                break;
            case 0x0B: {
                cursor t(s.body);
                statistics& st = out.stats;
                st.message_count = t.u64();
                st.schema_count = t.u16();
                st.channel_count = t.u32();
                st.attachment_count = t.u32();
                st.metadata_count = t.u32();
                st.chunk_count = t.u32();
                st.message_start_time = t.u64();
                st.message_end_time = t.u64();
                cursor map(t.bytes(t.u32()));
                while (map.ok() && map.left() > 0) {
                    const uint16_t channel = map.u16();
                    st.channel_message_counts[channel] = map.u64();
                }
                if (!t.ok() || !map.ok() || t.left() != 0) return "Statistics of the wrong length";
                have_statistics = true;
                uint64_t first = UINT64_MAX, last = 0;
                std::vector<const std::vector<message>*> lists{&out.messages, &out.second_messages};
                std::map<uint16_t, uint64_t> counts{{out.channel_id, out.messages.size()}};
                if (out.has_second) counts[out.second_channel_id] = out.second_messages.size();
                for (const auto& k : out.further) {
                    lists.push_back(&k.messages);
                    counts[k.id] = k.messages.size();
                }
                size_t total = 0;
                for (const auto* list : lists) {
                    total += list->size();
                    for (const message& m : *list) {
                        first = std::min(first, m.log_time);
                        last = std::max(last, m.log_time);
                    }
                }
                if (total == 0) first = last = 0;
                const unsigned channels = static_cast<unsigned>(channel_records.size());
                if (st.message_count != total || st.chunk_count != chunks.size() ||
                    st.schema_count != channels || st.channel_count != channels ||
                    st.attachment_count != 0 || st.metadata_count != 0 ||
                    st.message_start_time != first || st.message_end_time != last ||
                    st.channel_message_counts != counts)
                    return "Statistics that do not match the data";
                break;
            }
            case 0x08: {
                if (chunk_index >= chunks.size()) return "more Chunk Indexes than chunks";
                const chunk_seen& k = chunks[chunk_index++];
                cursor x(s.body);
                const uint64_t start = x.u64(), end = x.u64(), offset = x.u64(), length = x.u64();
                std::map<uint16_t, uint64_t> index_offsets;
                cursor map(x.bytes(x.u32()));
                while (map.ok() && map.left() > 0) {
                    const uint16_t channel = map.u16();
                    index_offsets[channel] = map.u64();
                }
                const uint64_t index_length = x.u64();
                const std::string compression = x.string();
                const uint64_t compressed = x.u64(), uncompressed = x.u64();
                if (!x.ok() || !map.ok() || x.left() != 0) return "Chunk Index of the wrong length";
                if (start != k.start_time || end != k.end_time || offset != k.offset ||
                    length != k.length || index_offsets != k.index_offsets ||
                    index_length != k.index_length || compression != k.compression ||
                    compressed != k.compressed_size || uncompressed != k.uncompressed_size)
                    return at("a Chunk Index that does not match its chunk", s.offset);
                break;
            }
            default:
                return at("a record that has no place in this summary", s.offset);
        }
    }
    if (chunk_index != chunks.size()) return "a chunk without its Chunk Index";
    if (schema_index != schema_records.size() || channel_index != channel_records.size())
        return "a Schema or Channel missing from the summary";
    if (!have_statistics) return "no Statistics";
    return "";
}

}  // namespace mcap_check
