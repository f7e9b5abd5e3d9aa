#include "support/memory_file_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace scanlist_test {

// Handles are this struct seen through the core's opaque pointer type; the
// core never looks inside.
struct memory_file_system::handle {
    std::string path;
    bool writing;
    uint64_t position;
    bool direct = false;   // a device: written in place
    std::string pending;   // an output's bytes until it is kept
    bool mapped = false;   // pending grown by a mapping's room
    size_t room_at = 0;    // where that room begins
};

const char* io_call_name(io_call kind) {
    switch (kind) {
        case io_call::open_read: return "open_read";
        case io_call::file_size: return "file_size";
        case io_call::seek: return "seek";
        case io_call::read: return "read";
        case io_call::open_write: return "open_write";
        case io_call::write: return "write";
        case io_call::close: return "close";
        case io_call::allocate_zeroed: return "allocate_zeroed";
        case io_call::start_thread: return "start_thread";
    }
    return "?";
}

memory_file_system::memory_file_system() {
    table_ = {
        .files =
            {
                .context = this,
                .open_read = &open_read,
                .file_size = &file_size,
                .seek = &seek,
                .read = &read,
                .close = &close,
                .last_error = &last_error,
            },
        .outputs =
            {
                .context = this,
                .open_write = &open_write,
                .write = &write,
                .close_write = &close_write,
                .open_standard_output = &open_standard_output,
                .open_staged = &open_staged,
                .map_output = &map_output,
                .unmap_output = &unmap_output,
            },
        .memory = {.context = this, .allocate_zeroed = &allocate_zeroed, .release = &release},
        .threads = {.context = this, .may_start_thread = &may_start_thread},
        .console = {.context = this, .message = &message, .wait_key = &wait_key},
    };
}

memory_file_system::~memory_file_system() {
    for (handle* h : handles_) delete h;
    for (void* block : blocks_) std::free(block);
}

void memory_file_system::fail_on(io_call kind, uint64_t nth, bool persistent) {
    rigs_[index(kind)] = {nth, persistent};
}

void memory_file_system::clear_failures() { rigs_ = {}; }

bool memory_file_system::fails(io_call kind) {
    const uint64_t n = ++calls_[index(kind)];
    const rig& r = rigs_[index(kind)];
    const bool fail = r.nth != 0 && (n == r.nth || (r.persistent && n > r.nth));
    if (fail) ++failures_[index(kind)];
    last_error_ = fail ? rigged_error : 0;
    return fail;
}

int memory_file_system::last_error(void* context) {
    const memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    return m.last_error_;
}

memory_file_system::handle* memory_file_system::find(scanlist::file_handle* file) {
    auto* h = reinterpret_cast<handle*>(file);
    if (handles_.count(h) == 0) {
        ++protocol_errors_;
        return nullptr;
    }
    return h;
}

scanlist::file_handle* memory_file_system::open_read(void* context, const char* path) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    if (m.fails(io_call::open_read)) return nullptr;
    if (m.not_regular.count(path) != 0 || m.files.count(path) == 0) return nullptr;
    auto* h = new handle{path, false, 0, false, {}};
    m.handles_.insert(h);
    return reinterpret_cast<scanlist::file_handle*>(h);
}

bool memory_file_system::file_size(void* context, scanlist::file_handle* file, uint64_t* size) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    if (m.fails(io_call::file_size)) return false;
    handle* h = m.find(file);
    if (h == nullptr) return false;
    auto reported = m.reported_sizes.find(h->path);
    *size = reported != m.reported_sizes.end() ? reported->second : m.files[h->path].size();
    return true;
}

bool memory_file_system::seek(void* context, scanlist::file_handle* file, uint64_t offset) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    if (m.fails(io_call::seek)) return false;
    handle* h = m.find(file);
    if (h == nullptr) return false;
    h->position = offset;  // beyond the end is allowed; reads there give 0
    return true;
}

int64_t memory_file_system::read(void* context, scanlist::file_handle* file, void* buffer,
                                 size_t size) {
    memory_file_system& m = self(context);
    if (m.before_read) {
        uint64_t n = 0;
        {
            std::lock_guard<std::recursive_mutex> guard(m.lock_);
            n = m.calls_[index(io_call::read)] + 1;
        }
        m.before_read(m, n);
    }
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    if (m.fails(io_call::read)) return -1;
    handle* h = m.find(file);
    if (h == nullptr) return -1;
    if (h->writing) {
        ++m.protocol_errors_;
        return -1;
    }
    const std::string& data = m.files[h->path];
    if (h->position >= data.size()) return 0;
    size_t n = std::min<uint64_t>(size, data.size() - h->position);
    if (m.read_limit != 0) n = std::min(n, m.read_limit);
    std::memcpy(buffer, data.data() + h->position, n);
    h->position += n;
    return static_cast<int64_t>(n);
}

scanlist::file_handle* memory_file_system::open_write(void* context, const char* path) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    if (m.fails(io_call::open_write)) return nullptr;
    if (m.not_regular.count(path) != 0) return nullptr;
    auto* h = new handle{path, true, 0, false, {}};
    h->direct = m.devices.count(path) != 0;
    if (h->direct) m.files[path].clear();
    m.handles_.insert(h);
    return reinterpret_cast<scanlist::file_handle*>(h);
}

bool memory_file_system::write(void* context, scanlist::file_handle* file, const void* data,
                               size_t size) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    if (m.fails(io_call::write)) return false;
    handle* h = m.find(file);
    if (h == nullptr) return false;
    if (!h->writing || h->mapped) {
        ++m.protocol_errors_;
        return false;
    }
    (h->direct ? m.files[h->path] : h->pending).append(static_cast<const char*>(data), size);
    return true;
}

char* memory_file_system::map_output(void* context, scanlist::file_handle* file, uint64_t size) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    handle* h = m.find(file);
    if (!m.mappable || h == nullptr || h->direct || size == 0) return nullptr;
    if (!h->writing || h->mapped) {
        ++m.protocol_errors_;
        return nullptr;
    }
    if (m.fails(io_call::write)) return nullptr;
    h->mapped = true;
    ++m.mappings;
    h->room_at = h->pending.size();
    h->pending.resize(h->room_at + static_cast<size_t>(size));
    return h->pending.data() + h->room_at;
}

bool memory_file_system::unmap_output(void* context, scanlist::file_handle* file, uint64_t used) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    handle* h = m.find(file);
    if (h == nullptr) return false;
    if (!h->mapped || h->room_at + used > h->pending.size()) {
        ++m.protocol_errors_;
        return false;
    }
    h->mapped = false;
    if (m.fails(io_call::write)) return false;
    h->pending.resize(h->room_at + static_cast<size_t>(used));
    return true;
}

bool memory_file_system::close(void* context, scanlist::file_handle* file) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    const bool fail = m.fails(io_call::close);
    handle* h = m.find(file);
    if (h == nullptr) return false;
    if (h->writing) ++m.protocol_errors_;  // an output ends with close_write
    if (fail) m.failed_close_paths.push_back(h->path);
    m.handles_.erase(h);
    delete h;
    return !fail;
}

bool memory_file_system::close_write(void* context, scanlist::file_handle* file, bool keep) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    // Only an output that is kept reaches the step that can fail.
    const bool fail = keep && m.fails(io_call::close);
    handle* h = m.find(file);
    if (h == nullptr) return false;
    if (!h->writing || h->mapped) ++m.protocol_errors_;  // a mapping ends first
    if (fail) m.failed_close_paths.push_back(h->path);
    if (keep && !fail && !h->direct) m.files[h->path] = std::move(h->pending);
    m.handles_.erase(h);
    delete h;
    return keep && !fail;
}

void* memory_file_system::allocate_zeroed(void* context, size_t size) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    m.allocation_requests.push_back(size);
    if (m.fails(io_call::allocate_zeroed)) return nullptr;
    if (size > m.allocation_limit) return nullptr;
    // One byte at least, so every granted block is a distinct pointer.
    void* block = std::calloc(size == 0 ? 1 : size, 1);
    if (block != nullptr) m.blocks_.insert(block);
    return block;
}

void memory_file_system::release(void* context, void* block) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    if (m.blocks_.erase(block) == 0) {
        ++m.protocol_errors_;
        return;
    }
    std::free(block);
}

void memory_file_system::message(void* context, const char* text, size_t size) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    m.messages.append(text, size);
}

bool memory_file_system::may_start_thread(void* context) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    return !m.fails(io_call::start_thread);
}

void memory_file_system::wait_key(void* context) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    ++m.key_waits;
}

scanlist::file_handle* memory_file_system::open_standard_output(void* context) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    m.devices.insert(standard_output);
    return open_write(context, standard_output);
}

scanlist::file_handle* memory_file_system::open_staged(void* context, const char* path) {
    memory_file_system& m = self(context);
    std::lock_guard<std::recursive_mutex> guard(m.lock_);
    if (m.devices.count(path) != 0) return nullptr;
    return open_write(context, path);
}

::testing::AssertionResult left_clean(const memory_file_system& mfs) {
    if (mfs.open_handles() == 0 && mfs.outstanding_allocations() == 0 &&
        mfs.protocol_errors() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << mfs.open_handles() << " open handle(s), " << mfs.outstanding_allocations()
           << " outstanding block(s), " << mfs.protocol_errors() << " protocol error(s)";
}

}  // namespace scanlist_test
