/*
 * Builds a bag in memory and hands it to the output in one go. A message call reserves a record in
 * the open chunk, preceded by its connection's record on first use, and notes time and offset in
 * that connection's index. Once the chunk is full, the next message closes it: the chunk,
 * compressed if asked, and its index records join the body, and a chunk info record is kept aside.
 * Finishing closes the last chunk, repeats the connection records and sends the pieces in file
 * order. A failure in a message call sticks, so finishing then writes nothing.
 */
#include "export/ros1_bag.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <bzlib.h>
#include <lz4frame.h>

#include "scan/little_endian.h"

namespace scanlist::ros1 {

byte_buffer::~byte_buffer() {
    if (data_ != nullptr) fs_.memory.release(fs_.memory.context, data_);
}

// The pointer holds only until the next extend of the same buffer, which may move the block. With
// 4000 of 4096 bytes used, a request for 10000 tries 8192 (4192 free), then settles on 16384
// (12384 free).
unsigned char* byte_buffer::extend(size_t size) {
    if (!ok_) return nullptr;
    // Written as a subtraction because size_ never exceeds capacity_, while size_ + size could
    // wrap.
    if (capacity_ - size_ < size) {
        size_t capacity = std::max<size_t>(capacity_ * 2, 4096);
        while (capacity - size_ < size) capacity *= 2;
        auto* grown = static_cast<unsigned char*>(fs_.memory.allocate_zeroed(fs_.memory.context, capacity));
        if (grown == nullptr) {
            // The old block and its contents stay; only further growth is refused, even for a
            // request that would fit.
            ok_ = false;
            return nullptr;
        }
        if (size_ > 0) std::memcpy(grown, data_, size_);
        if (data_ != nullptr) fs_.memory.release(fs_.memory.context, data_);
        data_ = grown;
        capacity_ = capacity;
    }
    unsigned char* at = data_ + size_;
    size_ += size;
    return at;
}

namespace {

constexpr std::string_view magic = "#ROSBAG V2.0\n";
// The record's two length words come on top: on disk it takes 4 + 4096 + 4 = 4104 bytes, so after
// the 13 of the magic the first chunk starts at 4117.
constexpr size_t file_header_length = 4096;  // header and data of the bag header record

enum op : uint8_t {
    message_data = 0x02,
    bag_header = 0x03,
    index_data = 0x04,
    chunk = 0x05,
    chunk_info = 0x06,
    connection = 0x07,
};

// One header field: its name and the bytes of its value.
struct field {
    std::string_view name;
    // Not owned: whatever it points to has to live until the field is copied into a record, which
    // is why callers keep their le and bag_time values in named variables.
    const void* value;
    size_t size;
};
field text(std::string_view name, std::string_view value) { return {name, value.data(), value.size()}; }

// A time's 8 bytes: seconds, then nanoseconds.
struct bag_time {
    unsigned char bytes[8];
    // 1500000000 ns becomes 1 s and 500000000 ns; the seconds are cut to 32 bits.
    explicit bag_time(uint64_t ns) {
        put_le<uint32_t>(bytes, static_cast<uint32_t>(ns / 1000000000u));
        put_le<uint32_t>(bytes + 4, static_cast<uint32_t>(ns % 1000000000u));
    }
};
field time_field(std::string_view name, const bag_time& t) { return {name, t.bytes, 8}; }

// Each field costs its 4-byte length, the name, '=' and the value, so an op field takes 4 + 2 + 1
// + 1 = 8. The length word of the whole header is not counted.
size_t header_length(std::initializer_list<field> fields) {
    size_t length = 0;
    for (const field& f : fields) length += 4 + f.name.size() + 1 + f.size;
    return length;
}

// The header of a record (its length and fields, in rosbag's order: by
// name) then the length of its data; the data's bytes follow, the
// caller's. nullptr without memory.
unsigned char* put_record(byte_buffer& to, std::initializer_list<field> fields, size_t data_size) {
    const size_t length = header_length(fields);
    // One extend for the whole record keeps the pointer valid up to the end of the data. A
    // message's conn, op and time take 13 + 8 + 17 = 38 bytes, so its data starts 46 bytes into
    // the record.
    unsigned char* at = to.extend(4 + length + 4 + data_size);
    if (at == nullptr) return nullptr;
    at = put_le<uint32_t>(at, static_cast<uint32_t>(length));
    for (const field& f : fields) {
        // The stored length leaves out its own four bytes, unlike the sum in header_length().
        at = put_le<uint32_t>(at, static_cast<uint32_t>(f.name.size() + 1 + f.size));
        std::memcpy(at, f.name.data(), f.name.size());
        at += f.name.size();
        *at++ = '=';
        if (f.size > 0) std::memcpy(at, f.value, f.size);
        at += f.size;
    }
    return put_le<uint32_t>(at, static_cast<uint32_t>(data_size));
}

// Values in fields are little-endian on every host.
template <class T>
struct le {
    unsigned char bytes[sizeof(T)];
    explicit le(T value) { put_le<T>(bytes, value); }
};
template <class T>
field le_field(std::string_view name, const le<T>& v) {
    return {name, v.bytes, sizeof v.bytes};
}

// Written twice for a connection, with the same id: in the chunk that first uses it and in the
// index at the end. The data is a second list of fields, framed like a record header but without a
// length word in front, as the record's data length already gives it.
bool put_connection(byte_buffer& to, uint32_t id, const bag_connection& c) {
    const le<uint32_t> conn(id);
    const le<uint8_t> code(connection);
    // The connection header as a subscriber's: topic, type, MD5 sum, full
    // definition, whether latched.
    const std::initializer_list<field> header = {
        text("latching", c.latching ? "1" : "0"), text("md5sum", c.type.md5sum),
        text("message_definition", c.type.definition), text("topic", c.topic),
        text("type", c.type.name)};
    const size_t data = header_length(header);
    unsigned char* at =
        put_record(to, {le_field("conn", conn), le_field("op", code), text("topic", c.topic)}, data);
    if (at == nullptr) return false;
    for (const field& f : header) {
        at = put_le<uint32_t>(at, static_cast<uint32_t>(f.name.size() + 1 + f.size));
        std::memcpy(at, f.name.data(), f.name.size());
        at += f.name.size();
        *at++ = '=';
        std::memcpy(at, f.value, f.size);
        at += f.size;
    }
    return true;
}

constexpr std::string_view compression_name(bag_compression method) {
    switch (method) {
        case bag_compression::bz2: return "bz2";
        case bag_compression::lz4: return "lz4";
        case bag_compression::none: break;
    }
    return "none";
}

// The chunk's records compressed into `packed`; false without memory.
bool compress(bag_compression method, const byte_buffer& chunk, byte_buffer& packed) {
    packed.clear();
    const size_t size = chunk.size();
    if (method == bag_compression::bz2) {
        // bzip2's bound: 1% and 600 bytes more than the input.
        const size_t bound = size + size / 100 + 601;
        unsigned char* at = packed.extend(bound);
        if (at == nullptr) return false;
        // Goes in as the room available and comes back as the bytes bzip2 wrote.
        auto length = static_cast<unsigned>(bound);
        const int status = BZ2_bzBuffToBuffCompress(
            reinterpret_cast<char*>(at), &length,
            const_cast<char*>(reinterpret_cast<const char*>(chunk.data())),
            static_cast<unsigned>(size), 9, 0, 30);
        if (status != BZ_OK) return false;
        // Cuts the size from the bound to the real length. This extend fits in the room the first
        // one got, so it neither moves the block nor touches the compressed bytes.
        packed.clear();
        packed.extend(length);
        return true;
    }
    // Fields left at zero are LZ4's defaults; the frame then states no content size, which the
    // chunk record's size field supplies.
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.blockSizeID = LZ4F_max4MB;
    preferences.frameInfo.blockMode = LZ4F_blockLinked;
    preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    const size_t bound = LZ4F_compressFrameBound(size, &preferences);
    unsigned char* at = packed.extend(bound);
    if (at == nullptr) return false;
    const size_t length = LZ4F_compressFrame(at, bound, chunk.data(), size, &preferences);
    if (LZ4F_isError(length)) return false;
    packed.clear();
    packed.extend(length);
    return true;
}

}  // namespace

// The connections are viewed, not copied, and finish() reads them again, so the array and its
// strings must live until then. Those past the eighth are dropped, and message() refuses their
// ids.
bag_writer::bag_writer(const file_system& fs, std::span<const bag_connection> connections,
                       bag_compression method, size_t chunk_bytes)
    : fs_(fs),
      connections_(connections.first(std::min(connections.size(), max_connections))),
      method_(method),
      chunk_bytes_(chunk_bytes),
      chunk_(fs),
      body_(fs),
      infos_(fs),
      packed_(fs) {}

unsigned char* bag_writer::message(size_t id, uint64_t time, size_t size) {
    // A bad id fails this call only; the writer stays usable.
    if (!ok_ || id >= connections_.size()) return nullptr;
    // The message before is in place by now.
    if (chunk_.size() >= chunk_bytes_ && !close_chunk()) ok_ = false;
    if (!ok_) return nullptr;
    // Tested after a possible close_chunk(), which empties the chunk, and before a connection
    // record makes it non-empty.
    if (chunk_.size() == 0) chunk_start_ = time;
    chunk_end_ = time;
    // If id 2 is used first and then id 0, used_ begins 2, 0, with number_[2] = 0 and number_[0] =
    // 1.
    if (!known_[id]) {
        known_[id] = true;
        number_[id] = used_count_;
        used_[used_count_++] = id;
        ok_ = put_connection(chunk_, number_[id], connections_[id]);
    }
    // Taken after any connection record, so that the index entry points at the message record
    // itself, counted in the uncompressed chunk.
    const auto offset = static_cast<uint32_t>(chunk_.size());
    const le<uint32_t> conn(number_[id]);
    const le<uint8_t> code(message_data);
    const bag_time t(time);
    unsigned char* data =
        ok_ ? put_record(chunk_, {le_field("conn", conn), le_field("op", code), time_field("time", t)},
                         size)
            : nullptr;
    // The index is a buffer of its own, so growing it leaves `data` valid. An entry is 8 bytes of
    // time and 4 of offset.
    unsigned char* entry = data != nullptr ? index_[id].extend(12) : nullptr;
    if (entry == nullptr) {
        // The chunk may now hold a message without an index entry; the flag keeps finish() from
        // writing it out.
        ok_ = false;
        return nullptr;
    }
    std::memcpy(entry, t.bytes, 8);
    put_le<uint32_t>(entry + 8, offset);
    return data;
}

bool bag_writer::close_chunk() {
    // A bag without messages still finishes, with a chunk count of 0.
    if (chunk_.size() == 0) return true;
    // Has to be read before the chunk record is appended, since it is the file position where that
    // record starts.
    const uint64_t chunk_pos = magic.size() + 4 + file_header_length + 4 + body_.size();
    const byte_buffer* data = &chunk_;
    if (method_ != bag_compression::none) {
        if (!compress(method_, chunk_, packed_)) return false;
        data = &packed_;
    }
    const le<uint8_t> code(chunk);
    // The uncompressed size; the record's data length gives the stored one.
    const le<uint32_t> size(static_cast<uint32_t>(chunk_.size()));
    unsigned char* at = put_record(
        body_, {text("compression", compression_name(method_)), le_field("op", code), le_field("size", size)},
        data->size());
    if (at == nullptr) return false;
    std::memcpy(at, data->data(), data->size());

    // Its index data, and its chunk info.
    const le<uint8_t> index_code(index_data);
    const le<uint8_t> info_code(chunk_info);
    const le<uint32_t> version(1);
    uint32_t in_chunk = 0;
    for (uint32_t k = 0; k < used_count_; ++k) {
        const size_t id = used_[k];
        // Used in an earlier chunk but not in this one.
        if (index_[id].size() == 0) continue;
        ++in_chunk;
        const le<uint32_t> conn(k);
        const le<uint32_t> count(static_cast<uint32_t>(index_[id].size() / 12));
        at = put_record(body_,
                        {le_field("conn", conn), le_field("count", count), le_field("op", index_code),
                         le_field("ver", version)},
                        index_[id].size());
        if (at == nullptr) return false;
        std::memcpy(at, index_[id].data(), index_[id].size());
    }
    const le<uint64_t> position(chunk_pos);
    const le<uint32_t> connection_count(in_chunk);
    const bag_time start(chunk_start_), end(chunk_end_);
    at = put_record(infos_,
                    {le_field("chunk_pos", position), le_field("count", connection_count),
                     time_field("end_time", end), le_field("op", info_code),
                     time_field("start_time", start), le_field("ver", version)},
                    8 * size_t{in_chunk});
    if (at == nullptr) return false;
    // The same skip as in the first pass, so the pairs fill exactly the 8 bytes per connection
    // reserved. An index is emptied only once its count is written: 36 bytes are 3 messages.
    for (uint32_t k = 0; k < used_count_; ++k) {
        const size_t id = used_[k];
        if (index_[id].size() == 0) continue;
        at = put_le<uint32_t>(at, k);
        at = put_le<uint32_t>(at, static_cast<uint32_t>(index_[id].size() / 12));
        index_[id].clear();
    }
    chunk_.clear();
    ++chunks_;
    return true;
}

bool bag_writer::finish(output_file& out) {
    if (!ok_ || !close_chunk()) return false;
    byte_buffer tail(fs_);
    for (uint32_t k = 0; k < used_count_; ++k)
        if (!put_connection(tail, k, connections_[used_[k]])) return false;
    // The last chunk is in body_ by now, so this is where the tail lands.
    const uint64_t index_pos = magic.size() + 4 + file_header_length + 4 + body_.size();
    byte_buffer head(fs_);
    const le<uint32_t> chunk_count(chunks_);
    const le<uint32_t> conn_count(used_count_);
    const le<uint64_t> position(index_pos);
    const le<uint8_t> code(bag_header);
    const std::initializer_list<field> fields = {le_field("chunk_count", chunk_count),
                                                 le_field("conn_count", conn_count),
                                                 le_field("index_pos", position), le_field("op", code)};
    // The fields take 20 + 19 + 22 + 8 = 69 bytes, which leaves 4027 of padding and puts the body
    // where close_chunk() assumed it.
    unsigned char* at = put_record(head, fields, file_header_length - header_length(fields));
    if (at == nullptr) return false;
    std::memset(at, ' ', file_header_length - header_length(fields));
    // Nothing is put before this point, so a failed allocation leaves `out` untouched. The order
    // must match the position sums above.
    out.put(magic.data(), magic.size());
    out.put_block(reinterpret_cast<const char*>(head.data()), head.size());
    out.put_block(reinterpret_cast<const char*>(body_.data()), body_.size());
    out.put_block(reinterpret_cast<const char*>(tail.data()), tail.size());
    out.put_block(reinterpret_cast<const char*>(infos_.data()), infos_.size());
    return true;
}

}  // namespace scanlist::ros1
