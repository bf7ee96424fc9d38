/*
 * Runs a callable on a pthread with a stack size picked by the caller, and appends the page's V8
 * flags to a string of Chromium switches.
 */
#include "startup.h"

#include <pthread.h>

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

std::string with_page_js_flags(std::string_view switches) {
  std::string result(switches);
  if (result.find("--js-flags") != std::string::npos) return result;
  if (!result.empty() && result.back() != ' ') result += ' ';
  result += kPageJsFlags;
  return result;
}

}  // namespace skarvo::host
