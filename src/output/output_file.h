// An output file being written: text is formatted straight into a large
// buffer that goes to the file in few big writes. The first failing write
// is remembered; after it nothing more is written and finish() reports the
// failure. The file appears whole or not at all: finish() puts it in place
// only when every byte was written, and an output_file destroyed without a
// successful finish() leaves the target as it was.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/file_system.h"

namespace scanlist {

// Which step of an output failed. `onto_input`: the output was refused
// before anything was written, because it is one of the inputs, written
// in place (staged_outputs::refused_for_input).
enum class output_step { none, open, onto_input, write, close };

// What happened to an output: the failing step and the system's error
// number for it (file_access::last_error; 0 when none was named).
struct output_outcome {
    output_step step = output_step::none;
    int error = 0;
    // onto_input: the input, as the file system has it named (valid while
    // the file system is).
    const char* input = nullptr;
    // open: where the file system refused the output itself, why.
    output_refusal refusal = output_refusal::none;
    bool ok() const { return step == output_step::none; }
};

class output_file {
public:
    // Largest single reservation a caller may ask for.
    static constexpr size_t max_reserve = 16384;

    // `expected_size` sizes the buffer: a short listing needs no megabyte.
    // Without memory for it, a small buffer inside the object serves.
    output_file(const file_system& fs, file_handle* file, size_t expected_size);
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // A place for up to `size` (<= max_reserve) bytes; commit() what was used.
    char* reserve(size_t size) {
        if (static_cast<size_t>(end_ - next_) < size) flush();
        return next_;
    }
    void commit(char* new_end) { next_ = new_end; }

    void put(const char* text, size_t size) {
        char* at = reserve(size);
        std::memcpy(at, text, size);
        commit(at + size);
    }
    void put_line_end() { put("\r\n", 2); }

    bool failed() const { return failed_; }
    const file_system& fs() const { return fs_; }

    // Writes a finished block of text after what is buffered, straight from
    // the caller's memory.
    void put_block(const char* data, size_t size);

    // Room for `size` bytes after what was written, mapped for several
    // threads to fill at once (staged_outputs::map_output); nullptr where the
    // file system has none, or a write failed. Until end_room() nothing
    // else goes to the output.
    char* map_room(uint64_t size);
    // The room's first `used` bytes are the output's, and it goes on after
    // them; false, as after a failed write, when they could not be kept.
    bool end_room(uint64_t used);
    // The file system's hints (staged_outputs::prepare_room, settle_room).
    void prepare_room(uint64_t at, uint64_t size) const {
        if (fs_.outputs.prepare_room != nullptr) fs_.outputs.prepare_room(fs_.outputs.context, file_.get(), at, size);
    }
    void settle_room(uint64_t done) const {
        if (fs_.outputs.settle_room != nullptr) fs_.outputs.settle_room(fs_.outputs.context, file_.get(), done);
    }

    // Writes what is buffered, closes the file and puts it in place; false
    // if any write or the close failed (nothing is then left of it).
    bool finish();

    // The first failed write, or after finish() the failed close; step
    // none while every step succeeded.
    const output_outcome& outcome() const { return outcome_; }

private:
    void flush();
    void fail_write();

    const file_system& fs_;
    scoped_output file_;
    char* heap_ = nullptr;
    char small_[2 * max_reserve];
    char* begin_;
    char* next_;
    char* end_;
    bool failed_ = false;
    bool mapped_ = false;  // between map_room and end_room
    output_outcome outcome_;
};

// Opens `path` as an output; nullptr when it cannot be, with why in
// `outcome` (step open or onto_input). Reports nothing.
file_handle* open_output(const char* path, const file_system& fs, output_outcome* outcome = nullptr);

// The outcome of an open that gave nullptr, read right after it.
output_outcome failed_open(const file_system& fs);

// Writes `size` bytes as the whole file `path`: what happened (the open,
// the write or the close failed, or none). Reports nothing.
output_outcome write_whole_file(const char* path, const char* data, size_t size,
                                const file_system& fs);

}  // namespace scanlist
