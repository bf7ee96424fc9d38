/* Starts the web engine's own helper process with the encoder hook loaded into it and nothing
 * else: the app points the engine here (QTWEBENGINEPROCESS_PATH), so programs the app opens (a
 * browser for a link) never get the hook. SKARVO_ENGINE_PROCESS names the engine's program,
 * SKARVO_ENGINE_PRELOAD the hook. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  (void)argc;
  const char* engine = getenv("SKARVO_ENGINE_PROCESS");
  const char* hook = getenv("SKARVO_ENGINE_PRELOAD");
  if (engine == NULL || *engine == '\0') {
    fprintf(stderr, "skarvo-engine-process: SKARVO_ENGINE_PROCESS is not set\n");
    return 127;
  }
  if (hook != NULL && *hook != '\0') {
    const char* before = getenv("LD_PRELOAD");
    if (before != NULL && *before != '\0') {
      const size_t size = strlen(hook) + strlen(before) + 2;
      char* both = malloc(size);
      if (both == NULL) return 127;
      snprintf(both, size, "%s:%s", hook, before);
      setenv("LD_PRELOAD", both, 1);
      free(both);
    } else {
      setenv("LD_PRELOAD", hook, 1);
    }
  }
  argv[0] = (char*)engine;
  execv(engine, argv);
  perror("skarvo-engine-process: starting the engine's process");
  return 127;
}
