// The CSV export's rows as columns: for each row the CSV writes, the
// values a reader of that CSV (pandas, say) reads back from it, filled
// into the caller's arrays by the rules the CSV writer itself follows
// (csv_export.cpp): the same rows, the same points and their numbers
// rounded as the text has them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "export/export_format.h"
#include "platform/file_system.h"

namespace scanlist {

// A column of the CSV: the name its header line gives it, and whether it
// holds whole numbers (int64_t) or doubles.
struct csv_column {
    std::string_view name;
    bool integral;
};

// The columns the CSV of `request` has, in its header line's order.
std::span<const csv_column> csv_columns_of(const export_request& request);

// The CSV's header line, its columns' names and the line's end.
std::string_view csv_header(const export_request& request);

// The rows (beams) the CSV of `scans` has: every beam, or with skip_zero
// those with a return.
uint64_t csv_row_count(const scan_store& store, clipped_run scans, const export_request& request);

// Fills the columns of `scans` on the core's threads (as many as the one
// thread limit lets `fs` start): `into` holds one array a column of
// csv_columns_of(request), in its order, each of csv_row_count() values,
// an int64_t* for an integral column and a double* for the rest. An
// empty field is NaN. Allocates nothing; false, filling nothing, when
// `into` holds another count of arrays.
bool fill_csv_columns(std::span<void* const> into, const scan_store& store, clipped_run scans,
                      const export_request& request, const file_system& fs);

}  // namespace scanlist
