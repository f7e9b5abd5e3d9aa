// Arbitrary bytes, damaged recordings among them, through recover in
// memory. Properties checked beyond "no crash, no leak, no read outside
// the input":
//   - the account's pieces follow one another and cover the input;
//   - the outputs are the input's kept pieces, in order: every byte of an
//     output is a byte of the input, and every piece of records is whole
//     records of its output's header;
//   - the dropped bytes are those of the pieces dropped, but the inner
//     headers of joined recordings;
//   - recovering the same bytes twice gives the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "scan/recover.h"
#include "scan/scan_store.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const unsigned char> bytes(data, size);
    const bool keep_zeroed = size > 0 && (data[size - 1] & 1) != 0;
    const scanlist::recovery r = scanlist::recover_records(bytes, keep_zeroed);
    uint64_t at = 0, dropped = 0;
    std::string kept, written;
    uint64_t record = 0;
    for (const scanlist::recovered_piece& p : r.account) {
        check(p.offset == at && p.size > 0 && p.offset + p.size <= size);
        at += p.size;
        if (!p.kept) {
            if (std::strcmp(p.reason, "inner header") != 0) dropped += p.size;
            continue;
        }
        if (std::strcmp(p.reason, "header") == 0) {
            check(p.size == scanlist::scan_header_size);
            const scanlist::scan_header h{scanlist::le_float(data + p.offset), scanlist::le_float(data + p.offset + 4),
                                          scanlist::le_float(data + p.offset + 8)};
            const scanlist::scan_geometry g = scanlist::derive_geometry(h);
            check(g.valid);
            record = 4 + 2 * static_cast<uint64_t>(g.point_count);
        } else {
            check(record > 0 && p.size % record == 0);
        }
        kept.append(reinterpret_cast<const char*>(data) + p.offset, p.size);
    }
    check(at == size);
    check(dropped == r.dropped_bytes);
    for (const std::string& out : r.outputs) written += out;
    check(written == kept);
    const scanlist::recovery again = scanlist::recover_records(bytes, keep_zeroed);
    check(again.outputs == r.outputs && again.dropped_bytes == r.dropped_bytes);
    return 0;
}
