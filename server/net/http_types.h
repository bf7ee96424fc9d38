#pragma once

#include <boost/beast/http.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "file_range_body.h"

namespace skarvo::server {

namespace http = boost::beast::http;

using Request = http::request<http::string_body>;
using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<FileRangeBody>;
using EmptyResponse = http::response<http::empty_body>;
using Response = std::variant<StringResponse, FileResponse, EmptyResponse>;

// What the router needs to know about the connection a request came on.
struct RequestContext {
  bool tls = false;
  std::string client_address;  // the peer's IP address, for per-address limits
};

// The target's path: query and fragment cut off.
std::string_view target_path(std::string_view target);

StringResponse text_response(const Request& req, http::status status, std::string body,
                             std::string_view content_type = "text/plain; charset=utf-8");
StringResponse json_error(const Request& req, http::status status, std::string_view message);

}  // namespace skarvo::server
