#include "output/output_file.h"

namespace scanlist {

namespace {
// Big enough that the write calls cost nothing next to the formatting.
constexpr size_t buffer_size = size_t{1} << 20;
}  // namespace

output_file::output_file(const file_system& fs, file_handle* file, size_t expected_size)
    : fs_(fs), file_(fs, file) {
    if (file != nullptr && fs.outputs.reserve_space != nullptr && expected_size > 0)
        fs.outputs.reserve_space(fs.outputs.context, file, expected_size);
    size_t size = expected_size < buffer_size ? expected_size : buffer_size;
    if (size > sizeof small_) heap_ = static_cast<char*>(fs.memory.allocate_zeroed(fs.memory.context, size));
    begin_ = heap_ != nullptr ? heap_ : small_;
    next_ = begin_;
    end_ = begin_ + (heap_ != nullptr ? size : sizeof small_);
}

output_file::~output_file() {
    if (mapped_) end_room(0);
    if (heap_ != nullptr) fs_.memory.release(fs_.memory.context, heap_);
}

void output_file::fail_write() {
    failed_ = true;
    outcome_ = {output_step::write, last_error_of(fs_), nullptr};
}

void output_file::flush() {
    if (!failed_ && next_ != begin_ &&
        !fs_.outputs.write(fs_.outputs.context, file_.get(), begin_, static_cast<size_t>(next_ - begin_)))
        fail_write();
    next_ = begin_;
}

void output_file::put_block(const char* data, size_t size) {
    flush();
    if (!failed_ && size > 0 && !fs_.outputs.write(fs_.outputs.context, file_.get(), data, size)) fail_write();
}

char* output_file::map_room(uint64_t size) {
    flush();
    if (failed_ || mapped_ || fs_.outputs.map_output == nullptr || fs_.outputs.unmap_output == nullptr) return nullptr;
    char* room = fs_.outputs.map_output(fs_.outputs.context, file_.get(), size);
    mapped_ = room != nullptr;
    return room;
}

bool output_file::end_room(uint64_t used) {
    if (!mapped_) return false;
    mapped_ = false;
    if (!fs_.outputs.unmap_output(fs_.outputs.context, file_.get(), used) && !failed_) fail_write();
    return !failed_;
}

bool output_file::finish() {
    if (mapped_) {
        // A room never ended holds bytes no one vouched for.
        end_room(0);
        if (!failed_) fail_write();
    }
    flush();
    if (failed_) {
        file_.discard();
        return false;
    }
    if (file_.commit()) return true;
    failed_ = true;
    outcome_ = {output_step::close, last_error_of(fs_), nullptr};
    return false;
}

output_outcome failed_open(const file_system& fs) {
    const char* input = fs.outputs.refused_for_input != nullptr ? fs.outputs.refused_for_input(fs.outputs.context) : nullptr;
    if (input != nullptr) return {output_step::onto_input, 0, input};
    return {output_step::open, last_error_of(fs), nullptr, refusal_of(fs)};
}

file_handle* open_output(const char* path, const file_system& fs, output_outcome* outcome) {
    file_handle* file = fs.outputs.open_write(fs.outputs.context, path);
    if (file == nullptr && outcome != nullptr) *outcome = failed_open(fs);
    return file;
}

output_outcome write_whole_file(const char* path, const char* data, size_t size,
                                const file_system& fs) {
    output_outcome outcome;
    scoped_output file(fs, open_output(path, fs, &outcome));
    if (!file) return outcome;
    if (!fs.outputs.write(fs.outputs.context, file.get(), data, size))
        return {output_step::write, last_error_of(fs), nullptr};
    if (!file.commit()) return {output_step::close, last_error_of(fs), nullptr};
    return outcome;
}

}  // namespace scanlist
