// A repair of a damaged scan file from its bytes alone (no I/O): the
// whole records find_damage trusts, as one recording a header (joined
// recordings of the same header become one; of another, the next one),
// and an account of every byte kept or dropped and why.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scan/damage.h"

namespace scanlist {

// One piece of the account, in the input's order; together they cover it.
struct recovered_piece {
    uint64_t offset;
    uint64_t size;
    bool kept;
    const char* reason;  // "header", "records", "inner header", "zeroed records",
                         // "inserted bytes", "lost bytes", "cut tail", "not records"
};

struct recovery {
    // Each output's bytes: a header, then whole records of the input.
    std::vector<std::string> outputs;
    std::vector<recovered_piece> account;
    uint64_t dropped_bytes = 0;  // of data: not the inner headers of joined recordings
    uint64_t kept_records = 0;   // records after the first of each output
};

// The repair of `bytes`; keep_zeroed keeps the zeroed records in place.
// No output when the header gives no records to walk.
recovery recover_records(std::span<const unsigned char> bytes, bool keep_zeroed);

}  // namespace scanlist
