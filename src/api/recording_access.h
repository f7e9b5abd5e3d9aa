// The library's own way into a recording, for its bindings (the Python
// module): the loader's facts of a load, failed or not, and the store, so
// the bindings word a failure and describe a file as scantool does. Not
// installed: the types are the core's.
#pragma once

#include <span>
#include <string>

#include "scanlist/scanlist.h"

namespace scanlist {
struct scan_store;  // scan/scan_store.h
struct scan_file_facts;
}  // namespace scanlist

namespace scanlist::api {

struct recording_access {
    // recording::open, load and view, with what the loader found in `facts`.
    static outcome open(recording& r, const std::string& path, scan_file_facts& facts);
    static outcome load(recording& r, std::span<const std::byte> bytes, scan_file_facts& facts);
    static outcome view(recording& r, std::span<const std::byte> bytes, scan_file_facts& facts);
    // The loaded store and the facts of its load; nullptr when nothing is loaded.
    static const scan_store* store(const recording& r);
    static const scan_file_facts* facts(const recording& r);
};

}  // namespace scanlist::api
