/* Sets a window's WM_STATE as a window manager does when it minimises ("iconic") or restores
 * ("normal") it, for X servers without a window manager. Usage: wm_state WINDOW_ID iconic|normal */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[2], "iconic") != 0 && strcmp(argv[2], "normal") != 0)) {
    fprintf(stderr, "usage: wm_state WINDOW_ID iconic|normal\n");
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  const Window window = (Window)strtoul(argv[1], NULL, 0);
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  const long state[2] = {strcmp(argv[2], "iconic") == 0 ? IconicState : NormalState, None};
  XChangeProperty(d, window, wm_state, wm_state, 32, PropModeReplace, (const unsigned char*)state, 2);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
