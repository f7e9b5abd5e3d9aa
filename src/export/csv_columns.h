// The CSV export's rows as columns: for each row the CSV writes, the
// values a reader of that CSV (pandas, say) reads back from it, filled
// into the caller's arrays by the rules the CSV writer itself follows
// (csv_export.cpp): the same rows, the same points and their numbers
// rounded as the text has them.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/export_format.h"
#include "platform/file_system.h"

namespace scanlist {

// One array a column, each of csv_row_count() values; range_m only with
// request.range_m (else unused). An empty x, y or range_m is NaN.
struct csv_column_arrays {
    int64_t* scan;
    int64_t* beam;
    double* angle_deg;
    int64_t* range;
    double* x;
    double* y;
    double* range_m;
};

// The CSV's header line, its columns' names and the line's end.
std::string_view csv_header(const export_request& request);

// The rows (beams) the CSV of `scans` has: every beam, or with skip_zero
// those with a return.
uint64_t csv_row_count(const scan_store& store, clipped_run scans, const export_request& request);

// Fills the columns of `scans` on the core's threads (as many as the one
// thread limit lets `fs` start). Allocates nothing.
void fill_csv_columns(const csv_column_arrays& into, const scan_store& store, clipped_run scans,
                      const export_request& request, const file_system& fs);

}  // namespace scanlist
