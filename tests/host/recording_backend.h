#pragma once

#include <vector>

#include "input_injection.h"

namespace skarvo::host::testing {

// Replaces the desktop backend for one test and keeps every record it is handed.
class RecordingBackend {
 public:
  explicit RecordingBackend(int answer = 1) {
    answer_ = answer;
    records_.clear();
    previous_ = set_input_backend(&record);
  }
  ~RecordingBackend() { set_input_backend(previous_); }
  RecordingBackend(const RecordingBackend&) = delete;
  RecordingBackend& operator=(const RecordingBackend&) = delete;

  const std::vector<InputRecord>& records() const { return records_; }

 private:
  static int record(const InputRecord& r) {
    records_.push_back(r);
    return answer_;
  }
  static inline std::vector<InputRecord> records_;
  static inline int answer_ = 1;
  InputBackend previous_;
};

}  // namespace skarvo::host::testing
