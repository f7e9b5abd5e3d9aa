#include <cstring>
#include <string_view>

#include "listing/listing.h"
#include "listing/number_format.h"

namespace scanlist {

namespace {

char* put_text(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

}  // namespace

size_t format_listing_header(const scan_store& store, char* out) {
    char* at = put_text(out, "Angular Range : ");
    at += format_truncated(store.angular_range, at);
    at = put_text(at, "\r\nAngular Resolution : ");
    at += format_fixed(store.angular_resolution, 2, at);
    at = put_text(at, "\r\nUnit : ");
    at += format_truncated(store.unit, at);
    at = put_text(at, "\r\n");
    return static_cast<size_t>(at - out);
}

void write_listing_header(output_file& out, const scan_store& store) {
    char* at = out.reserve(max_listing_header_length);
    out.commit(at + format_listing_header(store, at));
}

}  // namespace scanlist
