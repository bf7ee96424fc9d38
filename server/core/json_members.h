#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Reading and writing the hub's JSON messages, the same way in every part of the hub.
namespace skarvo::server::json_members {

// Text a peer sent that is not valid UTF-8 goes out with replacement characters instead of
// throwing in the middle of a send.
inline std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A member that is missing or not a string reads as empty, which every caller refuses.
inline std::string string_member(const nlohmann::json& msg, const char* name) {
  auto it = msg.find(name);
  if (it == msg.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace skarvo::server::json_members
