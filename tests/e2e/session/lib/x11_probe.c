/* Test probe on an X display: "pointer" prints the pointer position, the button and modifier
 * mask and the number of keys down for every line read on stdin; "watch" prints the position
 * with a wall-clock time (ms) whenever it changes;
 * "window X Y W H" maps a window there and prints each press it receives (a key as its keysym
 * name and the character it types, in UTF-8); "animate X Y W H"
 * maps a window there that changes colour about 60 times a second. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Keeps the fraction: 5 s and 250000000 ns give 5250.0. The real-time clock lets other processes
   compare their own timestamps with it. */
static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

/* Splits the time because tv_nsec must stay below one second: 16667 us becomes 0 s and 16667000
   ns. */
static void sleep_us(long us) {
  struct timespec ts = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&ts, NULL);
}

/* Polls with a 200 us pause until killed. Starting from -1, -1 makes the first position print at
   once, and line buffering passes each line on even through a pipe. */
static int run_watch(Display* d) {
  Window root = DefaultRootWindow(d), child;
  int rx, ry, wx, wy, last_x = -1, last_y = -1;
  unsigned int mask;
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (;;) {
    XQueryPointer(d, root, &root, &child, &rx, &ry, &wx, &wy, &mask);
    if (rx != last_x || ry != last_y) {
      printf("%d %d %.3f\n", rx, ry, now_ms());
      last_x = rx;
      last_y = ry;
    }
    sleep_us(200);
  }
  return 0;
}

static int run_animate(Display* d, int x, int y, int w, int h) {
  XSetWindowAttributes attrs;
  /* Override-redirect keeps the window manager from moving or framing the window, so the requested
     coordinates hold. */
  attrs.override_redirect = True;
  Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect, &attrs);
  XMapRaised(d, win);
  GC gc = XCreateGC(d, win, 0, NULL);
  for (unsigned long frame = 0;; frame++) {
    /* The odd multiplier gives successive frames different low 24 bits: frame 0 is 0x000000, frame
       1 is 0x3779b1. */
    XSetForeground(d, gc, (frame * 2654435761UL) & 0xffffff);
    XFillRectangle(d, win, gc, 0, 0, (unsigned)w, (unsigned)h);
    /* This loop reads no events, so without the flush the drawing would wait in Xlib's buffer. */
    XFlush(d);
    sleep_us(16667);
  }
  return 0;
}

/* The content of a line is ignored; it only asks for one sample. A line longer than 63 characters
   is read in pieces and gets several answers. End of input ends the probe normally. */
static int run_pointer(Display* d) {
  char line[64];
  Window root = DefaultRootWindow(d), child;
  int rx, ry, wx, wy;
  unsigned int mask;
  setvbuf(stdout, NULL, _IOLBF, 0);
  while (fgets(line, sizeof line, stdin)) {
    char keys[32];
    int keys_down = 0;
    XQueryPointer(d, root, &root, &child, &rx, &ry, &wx, &wy, &mask);
    XQueryKeymap(d, keys);
    /* The keymap holds one bit per keycode: keycode 38 is bit 6 of byte 4. */
    for (int i = 0; i < 256; i++) keys_down += (keys[i / 8] >> (i % 8)) & 1;
    printf("%d %d %u %d\n", rx, ry, mask, keys_down);
  }
  return 0;
}

/* The character a keysym types: Latin-1 keysyms are their code points, the rest of Unicode has
 * keysyms of its own; the euro keeps an older one. 0 for keys that type nothing. */
static unsigned long keysym_character(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return sym;
  if (sym == 0x20AC) return 0x20AC;
  if ((sym & 0xFF000000UL) == 0x01000000UL) return sym & 0x00FFFFFFUL;
  return 0;
}

static void put_utf8(char* out, unsigned long cp) {
  if (cp < 0x80) {
    out[0] = (char)cp;
  } else if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
  } else {
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
  }
}

/* `colour`: the background as 0xRRGGBB, which is the pixel value on a 24-bit TrueColor screen. */
static int run_window(Display* d, int x, int y, int w, int h, unsigned long colour) {
  int screen = DefaultScreen(d);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.background_pixel = colour;
  attrs.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | ExposureMask | StructureNotifyMask;
  Window win =
      XCreateWindow(d, DefaultRootWindow(d), x, y, (unsigned)w, (unsigned)h, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
  XMapRaised(d, win);
  /* Xlib loads the keymap at a client's first lookup and only then hears of changes; an
   * application that has handled keys before has it loaded, and so does this one. */
  XkbKeycodeToKeysym(d, 38, 0, 0);
  setvbuf(stdout, NULL, _IOLBF, 0);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
    } else if (ev.type == MapNotify) {
      XSetInputFocus(d, win, RevertToParent, CurrentTime);
      printf("ready\n");
    } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
      XSetInputFocus(d, win, RevertToParent, CurrentTime);
      printf("%s %u %d %d\n", ev.type == ButtonPress ? "press" : "release", ev.xbutton.button,
             ev.xbutton.x_root, ev.xbutton.y_root);
    } else if (ev.type == KeyPress) {
      char text[16] = {0};
      KeySym sym;
      int n = XLookupString(&ev.xkey, text, sizeof text - 1, &sym, NULL);
      const char* name = XKeysymToString(sym);
      if (n > 0 && (unsigned char)text[0] < 32) text[0] = 0;
      if (keysym_character(sym) != 0) {
        memset(text, 0, sizeof text);
        put_utf8(text, keysym_character(sym));
        n = 1;
      }
      printf("key %s %s\n", name ? name : "?", n > 0 ? text : "");
    }
  }
  return 0;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  if (argc >= 2 && strcmp(argv[1], "pointer") == 0) return run_pointer(d);
  if (argc >= 2 && strcmp(argv[1], "watch") == 0) return run_watch(d);
  if (argc >= 6 && strcmp(argv[1], "animate") == 0)
    return run_animate(d, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  if (argc >= 6 && strcmp(argv[1], "window") == 0)
    return run_window(d, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]),
                      argc >= 7 ? strtoul(argv[6], NULL, 16) : WhitePixel(d, DefaultScreen(d)));
  fprintf(stderr, "usage: x11_probe pointer | watch | window X Y W H [RRGGBB] | animate X Y W H\n");
  return 2;
}
