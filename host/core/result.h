#pragma once

#include <string>

namespace skarvo::host {

// What a step that can fail answers. The reason is the only state, so a failure cannot lose its
// cause on the way up, and there is no flag whose sense a caller could read the wrong way round.
struct Result {
  std::string error;  // empty: success

  bool ok() const { return error.empty(); }
};

}  // namespace skarvo::host
