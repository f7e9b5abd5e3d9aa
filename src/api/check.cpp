// api::check: scantool check's findings of a scan file's bytes.
#include <span>
#include <vector>

#include "api/recording_access.h"
#include "report/check_report.h"
#include "scan/damage.h"
#include "scan/scan_store.h"
#include "scanlist/scanlist.h"

namespace scanlist::api {

std::vector<finding> check(std::span<const std::byte> bytes, check_options options) {
    std::vector<tool::check_finding> found;
    recording viewed;
    scan_file_facts facts;
    const outcome loaded = recording_access::view(viewed, bytes, facts);
    const tool::check_request request{options.max_range, options.strict};
    if (loaded) {
        // A view leaves a trailing fragment out; the loader pads it into a scan, as check says.
        const damage_report damage = find_damage(
            {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        found = tool::findings_of(facts, *recording_access::store(viewed), request, &damage);
    } else {
        found.push_back(tool::unusable_finding(to_string(loaded)));
    }
    tool::settle(found, request);
    std::vector<finding> out;
    for (const tool::check_finding& f : found)
        out.push_back({tool::level_word(f.level), f.kind, f.offset, f.scan, f.size, f.text});
    return out;
}

}  // namespace scanlist::api
