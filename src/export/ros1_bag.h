// A ROS 1 bag, format 2.0, as rosbag writes and reads one:
//   "#ROSBAG V2.0\n", the bag header record (index_pos, conn_count,
//   chunk_count; padded with spaces to 4096 bytes of header and data),
//   then chunks: each a chunk record (compression none, bz2 or lz4, its
//   uncompressed size) holding the connection record of each connection
//   first used in it and the message data records, followed by one index
//   data record (version 1) per connection in it; at index_pos the
//   connection records again and one chunk info record (version 1) per
//   chunk. Integers are little-endian; a time is uint32 seconds then
//   uint32 nanoseconds; a record is its header's length, its header (the
//   fields, each its length then name=value), its data's length and its
//   data.
//
// bz2 is libbzip2's stream with blocks of 900k (rosbag's); lz4 is LZ4's
// frame format, which rosbag's roslz4 reads.
//
// The file is built in memory and written at the end: the header names
// where the index starts, which compressed chunks only tell once made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "export/ros1_messages.h"
#include "output/output_file.h"
#include "platform/file_system.h"

namespace scanlist::ros1 {

enum class bag_compression { none, bz2, lz4 };

struct bag_connection {
    std::string_view topic;
    message_type type;
    bool latching = false;  // a late subscriber still gets the last message
};

// A block from the file system that grows by doubling; false once memory
// ran out (and it stays so).
class byte_buffer {
public:
    explicit byte_buffer(const file_system& fs) : fs_(fs) {}
    ~byte_buffer();
    byte_buffer(const byte_buffer&) = delete;
    byte_buffer& operator=(const byte_buffer&) = delete;

    // `size` more bytes at the end, nullptr without memory.
    unsigned char* extend(size_t size);
    void clear() { size_ = 0; }
    const unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    bool ok() const { return ok_; }

private:
    const file_system& fs_;
    unsigned char* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    bool ok_ = true;
};

class bag_writer {
public:
    // At most `max_connections` connections; chunks close once they hold
    // `chunk_bytes` (rosbag's 768 KiB by default).
    static constexpr size_t max_connections = 8;
    bag_writer(const file_system& fs, std::span<const bag_connection> connections,
               bag_compression method, size_t chunk_bytes = 768 * 1024);

    // Room for the `size` bytes of a message on connection `connection`
    // at `time` (nanoseconds since the epoch; never earlier than the one
    // before), to be filled by the caller before the next call; nullptr
    // without memory.
    unsigned char* message(size_t connection, uint64_t time, size_t size);

    // Closes the last chunk and writes the whole bag into `out`; false
    // without memory (out then holds nothing of it).
    bool finish(output_file& out);

private:
    bool close_chunk();

    const file_system& fs_;
    std::span<const bag_connection> connections_;
    bag_compression method_;
    size_t chunk_bytes_;
    byte_buffer chunk_;   // the open chunk's records, uncompressed
    byte_buffer body_;    // the chunk and index data records so far
    byte_buffer infos_;   // the chunk info records so far
    byte_buffer packed_;  // a chunk compressed
    // Each connection's index entries in the open chunk, as written.
    byte_buffer index_[max_connections]{byte_buffer(fs_), byte_buffer(fs_), byte_buffer(fs_),
                                        byte_buffer(fs_), byte_buffer(fs_), byte_buffer(fs_),
                                        byte_buffer(fs_), byte_buffer(fs_)};
    // The bag numbers its connections 0, 1, ... as they are first used
    // (rosbag's way): the connection of bag number k is used_[k].
    bool known_[max_connections] = {};
    uint32_t number_[max_connections] = {};
    size_t used_[max_connections] = {};
    uint32_t used_count_ = 0;
    uint64_t chunk_start_ = 0, chunk_end_ = 0;
    uint32_t chunks_ = 0;
    bool ok_ = true;
};

}  // namespace scanlist::ros1
