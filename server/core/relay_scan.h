// Finds what the hub needs in an ice_candidate frame without building a JSON tree, so the
// candidate's own bytes can be passed on. Anything unusual (escapes in the members it reads, a
// member twice, exponents) is left to the full parser.
#pragma once

#include <optional>
#include <string_view>

namespace skarvo::server {

struct CandidateFrame {
  std::string_view target_id;  // the targetId text, without quotes
  std::string_view candidate;  // the candidate value exactly as sent, valid JSON
};

// The frame's parts when it is a well-formed JSON object of type "ice_candidate" with a string
// targetId and a candidate; nullopt when it is anything else or needs the full parser.
std::optional<CandidateFrame> scan_candidate_frame(std::string_view text, int max_depth);

}  // namespace skarvo::server
