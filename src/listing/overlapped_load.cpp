#include "listing/overlapped_load.h"

#include <algorithm>

namespace scanlist {

void overlapped_load::started(void* context, const scan_store& store, int32_t expected) {
    overlapped_load& o = self(context);
    o.early_ = store;
    o.record_size_ = store.record_size;
    uint64_t size = 0;
    if (!o.writer_.plan(o.writer_.context, store, expected, &size)) return;
    if (!o.fs_.threads.may_start_thread(o.fs_.threads.context)) return;
    o.out_.emplace(o.fs_, o.staged_, static_cast<size_t>(std::min<uint64_t>(size, SIZE_MAX)));
    o.staged_ = nullptr;
    if (o.writer_.opened != nullptr) o.writer_.opened(o.writer_.context, size);
    try {
        o.thread_ = std::thread([&o] {
            o.written_ = o.writer_.write(o.writer_.context, *o.out_, o.early_, o.arrival_);
        });
    } catch (...) {
        // No thread: the caller converts after the load.
    }
}

void overlapped_load::arrived(void* context, uint64_t filled_bytes) {
    overlapped_load& o = self(context);
    o.arrival_.publish(static_cast<int64_t>(filled_bytes / o.record_size_));
}

void overlapped_load::failed(void* context) { self(context).stop(); }

int overlapped_load::load(scan_store& store, const char* path, scan_file_facts* facts) {
    const load_observer observer{this, &started, &arrived, &failed};
    const int loaded = load_scan_file_observed(store, path, fs_, observer, facts);
    if (loaded != 1) stop();
    return loaded;
}

void overlapped_load::hand_over(const scan_store& loaded) {
    arrival_.publish(loaded.scan_count);
    arrival_.finish();
}

bool overlapped_load::complete(const scan_store& loaded) {
    if (!thread_.joinable()) return false;
    hand_over(loaded);
    thread_.join();
    return true;
}

void overlapped_load::stop() {
    arrival_.abandon();
    if (thread_.joinable()) thread_.join();
}

void overlapped_load::drop() {
    out_.reset();
    if (staged_ != nullptr) fs_.outputs.close_write(fs_.outputs.context, staged_, false);
    staged_ = nullptr;
}

}  // namespace scanlist
