/*
 * Renders a recovery's account of pieces in two forms, plain lines and one line of JSON, both in
 * the order in which the account lists them.
 */
#include "report/recover_report.h"

#include <nlohmann/json.hpp>

namespace scanlist::tool {

std::string recovery_text(const recovery& r) {
    std::string t;
    for (const recovered_piece& p : r.account)
        t += std::to_string(p.offset) + " " + std::to_string(p.size) + (p.kept ? " kept " : " dropped ") +
             p.reason + "\n";
    return t;
}

std::string recovery_json(const std::string& input, const std::vector<std::string>& outputs,
                          const recovery& r) {
    nlohmann::ordered_json j;
    j["input"] = input;
    j["outputs"] = outputs;
    j["kept_records"] = r.kept_records;
    j["dropped_bytes"] = r.dropped_bytes;
    j["pieces"] = nlohmann::ordered_json::array();
    for (const recovered_piece& p : r.account)
        j["pieces"].push_back({{"offset", p.offset}, {"size", p.size}, {"kept", p.kept}, {"reason", p.reason}});
    // The replace handler writes U+FFFD for bytes of a path that are not UTF-8; the strict default
    // would throw and lose the report.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace scanlist::tool
