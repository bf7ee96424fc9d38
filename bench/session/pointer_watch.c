/* Prints "x y ms" (wall clock) each time the X pointer moves. Woken by XInput2 raw motion events
 * instead of polling, so watching costs the X server nothing between moves. */
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <stdio.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  int opcode, event, error, major = 2, minor = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(d, &major, &minor) != Success) {
    fprintf(stderr, "no XInput2 on this display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d), child;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(d, root, &mask, 1);
  XSync(d, False);
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("ready\n");
  int last_x = -1, last_y = -1;
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    const double t = now_ms();
    if (ev.type != GenericEvent || ev.xcookie.extension != opcode) continue;
    int rx, ry, wx, wy;
    unsigned int buttons;
    XQueryPointer(d, root, &root, &child, &rx, &ry, &wx, &wy, &buttons);
    if (rx != last_x || ry != last_y) {
      printf("%d %d %.3f\n", rx, ry, t);
      last_x = rx;
      last_y = ry;
    }
  }
}
