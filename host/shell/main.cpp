/*
 * Builds the application context on a thread with a stack of its own size, then runs the Qt
 * application on the main thread.
 */
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app_context.h"
#include "shell_app.h"
#include "startup.h"

int main(int argc, char** argv) {
  using namespace skarvo::host;

  // Optional so that it can be declared here, filled on the other thread and still outlive
  // run_application, which takes it by reference.
  std::optional<AppContext> context;
  try {
    const bool ran = run_on_own_thread(kContextThreadStackBytes, [&] {
      context.emplace(
          build_app_context(std::getenv(kSignalingUrlVariable), std::getenv(kManifestKeyVariable)));
    });
    if (!ran) {
      std::fputs("unable to create thread with 8MiB stack\n", stderr);
      return kFatalExitStatus;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "building the application context failed during creation: %s\n", error.what());
    return kFatalExitStatus;
  }
  return run_application(argc, argv, *context);
}
