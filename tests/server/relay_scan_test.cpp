/*
 * Feeds hand-written frames to scan_candidate_frame, which returns the target and the raw
 * candidate text, or nothing. Nothing does not mean that a frame is invalid: well-formed JSON with
 * an escaped key, an escaped target or an exponent is turned down as well. The scanner may
 * therefore refuse too much, but it must not accept a frame that is malformed or ambiguous, such
 * as one with a member given twice.
 */
#include "core/relay_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace skarvo::server {
namespace {

TEST(ScanCandidateFrame, TakesPlainCandidatesAndLeavesTheRestToTheParser) {
  // The expected target and candidate default to empty, so a row for a refused frame can end at
  // found.
  const struct Case {
    const char* what;
    std::string frame;
    bool found;
    std::string target = "";
    std::string candidate = "";
  } cases[] = {
      {"as the page sends it",
       R"({"type":"ice_candidate","targetId":"123 456 789","candidate":{"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0}})",
       true, "123 456 789",
       R"({"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0})"},
      {"members in any order, spaces, escapes inside the candidate",
       " { \"candidate\" : [1, -2.5, true, null, \"a\\\"b\\u00e6\"] , \"targetId\":\"1\", \"type\" : "
       "\"ice_candidate\" } ",
       true, "1", "[1, -2.5, true, null, \"a\\\"b\\u00e6\"]"},
      {"null candidate", R"({"type":"ice_candidate","targetId":"1","candidate":null})", true, "1", "null"},
      {"another type", R"({"type":"hangup","targetId":"1","candidate":{},"x":"ice_candidate"})", false},
      {"type given twice", R"({"type":"ice_candidate","type":"dial","targetId":"1","candidate":1})", false},
      {"candidate given twice", R"({"type":"ice_candidate","targetId":"1","candidate":1,"candidate":2})",
       false},
      {"escaped key", R"({"typ\u0065":"ice_candidate","targetId":"1","candidate":1})", false},
      {"escaped target", R"({"type":"ice_candidate","targetId":"\u0031","candidate":1})", false},
      {"target not text", R"({"type":"ice_candidate","targetId":123456789,"candidate":1})", false},
      {"no candidate", R"({"type":"ice_candidate","targetId":"1"})", false},
      {"trailing bytes", R"({"type":"ice_candidate","targetId":"1","candidate":1} x)", false},
      {"trailing comma", R"({"type":"ice_candidate","targetId":"1","candidate":[1,]})", false},
      {"unfinished", R"({"type":"ice_candidate","targetId":"1","candidate":{"a":)", false},
      {"bad literal", R"({"type":"ice_candidate","targetId":"1","candidate":nul})", false},
      {"leading zero", R"({"type":"ice_candidate","targetId":"1","candidate":01})", false},
      {"exponent", R"({"type":"ice_candidate","targetId":"1","candidate":1e999})", false},
      {"control character in a string",
       "{\"type\":\"ice_candidate\",\"targetId\":\"1\",\"candidate\":\"a\nb\"}", false},
      {"lone surrogate escape", R"({"type":"ice_candidate","targetId":"1","candidate":"\ud800"})", false},
      {"bad escape", R"({"type":"ice_candidate","targetId":"1","candidate":"\x"})", false},
      {"not UTF-8", "{\"type\":\"ice_candidate\",\"targetId\":\"1\",\"candidate\":\"\xFF\"}", false},
      {"too deep", R"({"type":"ice_candidate","targetId":"1","candidate":[[[[1]]]]})", false},
  };
  for (const auto& c : cases) {
    // With a limit of 4, the four arrays inside the frame's own object, five levels in all, are
    // too deep.
    const auto got = scan_candidate_frame(c.frame, 4);
    ASSERT_EQ(got.has_value(), c.found) << c.what;
    // A refused frame leaves the optional empty, and reading its fields would be undefined
    // behaviour.
    if (!got) continue;
    EXPECT_EQ(got->target_id, c.target) << c.what;
    EXPECT_EQ(got->candidate, c.candidate) << c.what;
  }
}

}  // namespace
}  // namespace skarvo::server
