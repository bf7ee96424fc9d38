#include "core/relay_envelope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace skarvo::server {
namespace {

TEST(RelayEnvelope, CarriesTheFrameAsSentOnOneLineAndStaysJson) {
  struct Case {
    const char* name;
    std::string text;
    std::string delivered;  // what the receiving device gets
  };
  const Case cases[] = {
      {"a compact frame", R"({"type":"ice_candidate","fromId":"123 456 789","candidate":{"a":"b\"}"}})",
       R"({"type":"ice_candidate","fromId":"123 456 789","candidate":{"a":"b\"}"}})"},
      {"line breaks between tokens", "{\"type\":\"hangup\",\n\"reason\":\"x\"\r\n}",
       "{\"type\":\"hangup\", \"reason\":\"x\"\r }"},
      {"escapes kept", R"({"s":"line\nbreak \u0000 \\"})", R"({"s":"line\nbreak \u0000 \\"})"},
  };
  for (const auto& c : cases) {
    const auto envelope =
        write_relay_envelope("582194301", "111222333", "0a1b2c3d4e5f6789", true, false, c.text);
    EXPECT_EQ(envelope.find('\n'), std::string::npos) << c.name;
    const auto read = read_relay_envelope(envelope);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->from, "582194301");
    EXPECT_EQ(read->to, "111222333");
    EXPECT_EQ(read->node, "0a1b2c3d4e5f6789");
    EXPECT_TRUE(read->running);
    EXPECT_FALSE(read->end);
    EXPECT_EQ(read->text, c.delivered) << c.name;
    const auto tree = nlohmann::json::parse(envelope);
    EXPECT_EQ(tree["k"], "relay") << c.name;
    EXPECT_EQ(tree["msg"], nlohmann::json::parse(c.text)) << c.name;
  }
  const auto ended = read_relay_envelope(write_relay_envelope("1", "2", "ab", false, true, "{}"));
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->running);
  EXPECT_TRUE(ended->end);
}

TEST(RelayEnvelope, OtherMessagesAreLeftToTheJsonParser) {
  const auto good = write_relay_envelope("582194301", "111222333", "ab", false, false, "{}");
  for (const std::string& envelope : {
           std::string(R"({"k":"dial","from":"582194301","to":"111222333","node":"ab"})"),
           std::string(R"({"k":"ended","from":"582194301","to":"111222333","node":"ab"})"),
           good.substr(0, 40),                                                          // cut short
           good.substr(0, good.find("\"msg\"")),                                        // no frame
           write_relay_envelope("58219\"4301", "111222333", "ab", false, false, "{}"),  // quote in an ID
           write_relay_envelope("582194301", "111222333", "node!", false, false, "{}"),
           std::string(R"({"k":"relay","from":"","to":"1","node":"ab","running":true,"end":false,"msg":{}})"),
           std::string(R"({"k":"relay","from":"1","to":"2","node":"ab","running":yes,"end":false,"msg":{}})"),
       })
    EXPECT_FALSE(read_relay_envelope(envelope)) << envelope;
}

}  // namespace
}  // namespace skarvo::server
