#include "startup.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

namespace skarvo::host {
namespace {

struct ThreadJob {
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    // An exception that left a pthread start routine would end the process, so it is parked here
    // for the caller.
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

bool run_on_own_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  ThreadJob job{&work, nullptr};
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(&thread, &attr, thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  // `job` and `work` are borrowed by pointer, so this frame must outlive the thread.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return true;
}

bool sets_switch(std::string_view argument, std::string_view name) {
  return argument.starts_with(name) && (argument.size() == name.size() || argument[name.size()] == '=');
}

std::string with_engine_switches(std::string_view switches) {
  std::string result(switches);
  for (const EngineSwitch& added : kEngineSwitches) {
    bool present = false;
    for (std::size_t start = 0; start < switches.size() && !present;) {
      const std::size_t end = std::min(switches.find(' ', start), switches.size());
      present = sets_switch(switches.substr(start, end - start), added.name);
      start = end + 1;
    }
    if (present) continue;
    if (!result.empty() && result.back() != ' ') result += ' ';
    result += added.value;
  }
  return result;
}

}  // namespace skarvo::host
