/* The host's side of the glass-to-glass benchmark: fills the X screen with a text-rich page, then
 * changes it as one content KIND does and draws a frame code with each change. Prints
 * "code X Y CELL" (where the code sits) once, then "drawn CODE MS [X Y]" (wall clock, after the
 * X server has done the drawing) for every code it shows.
 *   glass_source box|small|typing|pointer|scroll|still|loop [FIRST]   (codes count up from FIRST)
 *   glass_source selfcheck CELL X Y COUNT   (a first code held 3 s, then COUNT codes 20 ms each)
 * loop draws a new code each time the pointer moves, so what it shows answers someone's input. */
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "glass_code.h"

enum { MAX_CELL = 32, WIDTH = 1920, HEIGHT = 1080, LINE = 15, PAGE_LINES = 144, PERIOD = LINE * PAGE_LINES };

typedef struct {
  Display* d;
  Window win;
  GC gc;
  XFontStruct* font;
  unsigned long white, black;
  Pixmap page; /* the page, PERIOD rows and one more screen so a scroll can wrap */
  Pixmap code; /* drawn here first, so it reaches the screen in one request */
} Screen_;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

/* Sleeps until `next` (CLOCK_MONOTONIC) and moves it on by `period_ns`, so the rate does not drift. */
static void tick(struct timespec* next, long period_ns) {
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, next, NULL) == EINTR) {
  }
  next->tv_nsec += period_ns;
  while (next->tv_nsec >= 1000000000L) {
    next->tv_nsec -= 1000000000L;
    next->tv_sec++;
  }
}

/* Codes start at a number the caller picks, so a picture left over from the previous content
 * cannot pass for one of this run's frames. */
static unsigned code_base;
static uint16_t code_of(unsigned n) {
  return (uint16_t)(code_base + n);
}

static unsigned long rgb(int r, int g, int b) {
  return ((unsigned long)r << 16) | ((unsigned long)g << 8) | (unsigned long)b;
}

/* Line n of the page: words from a fixed generator, so every run shows the same text. */
static void page_line(int n, char* out, size_t size) {
  static const char* words[] = {"konto",   "faktura",  "levering", "rapport",  "kunde",
                                "status",  "ordre",    "linje",    "sum",      "dato",
                                "merknad", "avdeling", "prosjekt", "budsjett", "periode",
                                "avvik",   "lager",    "innkjop",  "salg",     "total"};
  unsigned seed = (unsigned)n * 2654435761u + 12345u;
  size_t used = (size_t)snprintf(out, size, "%04d ", n);
  while (used + 12 < size) {
    seed = seed * 1103515245u + 12345u;
    const char* w = words[(seed >> 16) % (sizeof words / sizeof *words)];
    used += (size_t)snprintf(out + used, size - used, (seed >> 8) % 5 == 0 ? "%s=%u " : "%s ", w,
                             (seed >> 4) % 10000);
  }
}

static void draw_page(Screen_* s) {
  XSetForeground(s->d, s->gc, s->white);
  XFillRectangle(s->d, s->page, s->gc, 0, 0, WIDTH, PERIOD + HEIGHT);
  char text[120];
  static const int columns[] = {8, 648, 1288};
  for (int row = 0; row * LINE < PERIOD + HEIGHT; row++) {
    const int n = row % PAGE_LINES;
    for (int c = 0; c < 3; c++) {
      page_line(n * 3 + c, text, 104);
      const int colour = (n * 3 + c) % 7;
      XSetForeground(s->d, s->gc, colour == 0 ? rgb(20, 60, 180) : colour == 3 ? rgb(160, 30, 30) : s->black);
      XDrawString(s->d, s->page, s->gc, columns[c], row * LINE + 12, text, (int)strlen(text));
    }
  }
}

/* The code into `target` with its top-left corner at (x, y), in one copy: a capture taken between
 * two requests would otherwise see half of it. */
static void draw_code(Screen_* s, Drawable target, int x, int y, int cell, uint16_t code) {
  XRectangle white[GLASS_BITS], black[GLASS_BITS];
  for (int i = 0; i < GLASS_BITS; i++) {
    int column, row;
    glass_cell(i, &column, &row);
    const int bit = glass_bit(code, i);
    XRectangle a = {(short)(column * cell), (short)(row * cell), (unsigned short)cell, (unsigned short)cell};
    XRectangle b = a;
    b.x = (short)(b.x + cell);
    white[i] = bit ? a : b;
    black[i] = bit ? b : a;
  }
  XSetForeground(s->d, s->gc, s->white);
  XFillRectangles(s->d, s->code, s->gc, white, GLASS_BITS);
  XSetForeground(s->d, s->gc, s->black);
  XFillRectangles(s->d, s->code, s->gc, black, GLASS_BITS);
  XCopyArea(s->d, s->code, target, s->gc, 0, 0, (unsigned)(GLASS_COLUMNS * cell),
            (unsigned)(GLASS_ROWS * cell), x, y);
}

/* Puts `p` (w x h) on the screen at (x, y) in one request, so a capture never sees half a frame. */
static void show(Screen_* s, Pixmap p, int x, int y, int w, int h) {
  XCopyArea(s->d, p, s->win, s->gc, 0, 0, (unsigned)w, (unsigned)h, x, y);
  XSync(s->d, False);
}

static void announce(double t, unsigned code) {
  printf("drawn %u %.3f\n", code, t);
}

static Screen_ open_screen(void) {
  Screen_ s;
  s.d = XOpenDisplay(NULL);
  if (!s.d) {
    fprintf(stderr, "glass_source: cannot open display\n");
    exit(2);
  }
  const int screen = DefaultScreen(s.d);
  s.white = WhitePixel(s.d, screen);
  s.black = BlackPixel(s.d, screen);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  attrs.background_pixel = s.white;
  s.win = XCreateWindow(s.d, DefaultRootWindow(s.d), 0, 0, WIDTH, HEIGHT, 0, CopyFromParent, InputOutput,
                        CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  s.gc = XCreateGC(s.d, s.win, 0, NULL);
  s.font = XLoadQueryFont(s.d, "fixed");
  if (!s.font) {
    fprintf(stderr, "glass_source: no \"fixed\" font on this display\n");
    exit(2);
  }
  XSetFont(s.d, s.gc, s.font->fid);
  XMapRaised(s.d, s.win);
  /* The pointer rests in the bottom-left corner, where no code is drawn. */
  XWarpPointer(s.d, None, DefaultRootWindow(s.d), 0, 0, 0, 0, 4, HEIGHT - 4);
  s.code = XCreatePixmap(s.d, s.win, GLASS_COLUMNS * MAX_CELL, GLASS_ROWS * MAX_CELL,
                         (unsigned)DefaultDepth(s.d, screen));
  s.page = XCreatePixmap(s.d, s.win, WIDTH, PERIOD + HEIGHT, (unsigned)DefaultDepth(s.d, screen));
  draw_page(&s);
  XCopyArea(s.d, s.page, s.win, s.gc, 0, 0, WIDTH, HEIGHT, 0, 0);
  XSync(s.d, False);
  return s;
}

/* Windows the host maps later (the app's own) would cover the content; stay on top. */
static void stay_on_top(Screen_* s, unsigned frame) {
  if (frame % 60 == 0) XRaiseWindow(s->d, s->win);
}

_Noreturn static void run_box(Screen_* s) {
  enum { X = 810, Y = 390, SIZE = 300, CELL = 24 };
  Pixmap p = XCreatePixmap(s->d, s->win, SIZE, SIZE, (unsigned)DefaultDepth(s->d, DefaultScreen(s->d)));
  printf("code %d %d %d\n", X + 8, Y + 8, CELL);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (unsigned frame = 1;; frame++) {
    tick(&next, 16666667L);
    XSetForeground(s->d, s->gc, (frame * 2654435761u) & 0xffffffu);
    XFillRectangle(s->d, p, s->gc, 0, 0, SIZE, SIZE);
    draw_code(s, p, 8, 8, CELL, code_of(frame));
    stay_on_top(s, frame);
    show(s, p, X, Y, SIZE, SIZE);
    announce(now_ms(), code_of(frame));
  }
}

_Noreturn static void run_small(Screen_* s) {
  enum { X = 1440, Y = 760, W = 480, H = 320, CELL = 24, BOX = 60, TITLE = 22 };
  Pixmap p = XCreatePixmap(s->d, s->win, W, H, (unsigned)DefaultDepth(s->d, DefaultScreen(s->d)));
  const int code_x = W - GLASS_COLUMNS * CELL - 8, code_y = H - GLASS_ROWS * CELL - 8;
  printf("code %d %d %d\n", X + code_x, Y + code_y, CELL);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  char clock_line[64];
  for (unsigned frame = 1;; frame++) {
    tick(&next, 16666667L);
    XSetForeground(s->d, s->gc, rgb(236, 236, 236));
    XFillRectangle(s->d, p, s->gc, 0, 0, W, H);
    XSetForeground(s->d, s->gc, rgb(60, 90, 140));
    XFillRectangle(s->d, p, s->gc, 0, 0, W, TITLE);
    XSetForeground(s->d, s->gc, s->white);
    XDrawString(s->d, p, s->gc, 8, 15, "Drift", 5);
    /* The box bounces along the free strip left of the code; the clock line follows it. */
    const int span = code_x - BOX - 16, phase = (int)(frame * 3 % (unsigned)(2 * span));
    const int bx = 8 + (phase < span ? phase : 2 * span - phase);
    XSetForeground(s->d, s->gc, rgb(200, 40, 40));
    XFillRectangle(s->d, p, s->gc, bx, TITLE + 30, BOX, BOX);
    const double t = now_ms();
    const int n = snprintf(clock_line, sizeof clock_line, "%02d:%02d.%03d  bilde %u", (int)(t / 60000) % 60,
                           (int)(t / 1000) % 60, (int)fmod(t, 1000.0), frame);
    XSetForeground(s->d, s->gc, s->black);
    XDrawString(s->d, p, s->gc, bx, TITLE + 120, clock_line, n);
    draw_code(s, p, code_x, code_y, CELL, code_of(frame));
    stay_on_top(s, frame);
    show(s, p, X, Y, W, H);
    announce(now_ms(), code_of(frame));
  }
}

_Noreturn static void run_typing(Screen_* s) {
  enum { X = 300, Y = 560, W = 1000, H = 400, CELL = 24, CHAR_W = 6, ROW = 15 };
  const int code_x = W - GLASS_COLUMNS * CELL - 8, columns = (code_x - 24) / CHAR_W, rows = (H - 16) / ROW;
  printf("code %d %d %d\n", X + code_x, Y + 8, CELL);
  XSetForeground(s->d, s->gc, rgb(24, 24, 28));
  XFillRectangle(s->d, s->win, s->gc, X, Y, W, H);
  static const char text[] = "$ tail -f /var/log/syslog | grep -i feil  # ser etter nye meldinger i loggen ";
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (unsigned typed = 1;; typed++) {
    tick(&next, 120000000L);
    const int at = (int)(typed - 1) % (columns * rows);
    if (at == 0) {
      XSetForeground(s->d, s->gc, rgb(24, 24, 28));
      XFillRectangle(s->d, s->win, s->gc, X, Y, (unsigned)code_x, H);
    }
    XSetForeground(s->d, s->gc, rgb(200, 230, 200));
    XDrawString(s->d, s->win, s->gc, X + 12 + (at % columns) * CHAR_W, Y + 20 + (at / columns) * ROW,
                &text[(typed - 1) % (sizeof text - 1)], 1);
    draw_code(s, s->win, X + code_x, Y + 8, CELL, code_of(typed));
    stay_on_top(s, typed * 8);
    XSync(s->d, False);
    announce(now_ms(), code_of(typed));
  }
}

_Noreturn static void run_pointer(Screen_* s) {
  enum { X = 100, Y = 470, CELL = 24 };
  printf("code %d %d %d\n", X, Y, CELL);
  Window root = DefaultRootWindow(s->d);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (unsigned move = 1;; move++) {
    tick(&next, 21739130L); /* 46 moves a second */
    const double a = move * 0.05;
    XWarpPointer(s->d, None, root, 0, 0, 0, 0, 1100 + (int)(300 * cos(a)), 540 + (int)(300 * sin(a)));
    draw_code(s, s->win, X, Y, CELL, code_of(move));
    stay_on_top(s, move);
    XSync(s->d, False);
    announce(now_ms(), code_of(move));
  }
}

_Noreturn static void run_scroll(Screen_* s) {
  enum { X = 100, Y = 470, CELL = 24 };
  Pixmap p = XCreatePixmap(s->d, s->win, WIDTH, HEIGHT, (unsigned)DefaultDepth(s->d, DefaultScreen(s->d)));
  printf("code %d %d %d\n", X, Y, CELL);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (unsigned frame = 1;; frame++) {
    tick(&next, 16666667L);
    XCopyArea(s->d, s->page, p, s->gc, 0, (int)(frame * 4 % PERIOD), WIDTH, HEIGHT, 0, 0);
    draw_code(s, p, X, Y, CELL, code_of(frame));
    stay_on_top(s, frame);
    show(s, p, 0, 0, WIDTH, HEIGHT);
    announce(now_ms(), code_of(frame));
  }
}

_Noreturn static void run_still(Screen_* s) {
  enum { X = 100, Y = 470, CELL = 24 };
  printf("code %d %d %d\n", X, Y, CELL);
  draw_code(s, s->win, X, Y, CELL, code_of(1));
  XSync(s->d, False);
  announce(now_ms(), code_of(1));
  for (;;) pause();
}

static int run_loop(Screen_* s) {
  enum { X = 100, Y = 470, CELL = 24 };
  int opcode, event, error, major = 2, minor = 0;
  if (!XQueryExtension(s->d, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(s->d, &major, &minor) != Success) {
    fprintf(stderr, "glass_source: no XInput2 on this display\n");
    return 2;
  }
  Window root = DefaultRootWindow(s->d), child;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(s->d, root, &mask, 1);
  printf("code %d %d %d\n", X, Y, CELL);
  draw_code(s, s->win, X, Y, CELL, code_of(0));
  XSync(s->d, False);
  int last_x = -1, last_y = -1;
  for (unsigned code = 1;;) {
    XEvent ev;
    XNextEvent(s->d, &ev);
    if (ev.type != GenericEvent || ev.xcookie.extension != opcode) continue;
    int rx, ry, wx, wy;
    unsigned int buttons;
    XQueryPointer(s->d, root, &root, &child, &rx, &ry, &wx, &wy, &buttons);
    if (rx == last_x && ry == last_y) continue;
    last_x = rx;
    last_y = ry;
    draw_code(s, s->win, X, Y, CELL, code_of(code));
    XSync(s->d, False);
    printf("drawn %u %.3f %d %d\n", code_of(code), now_ms(), rx, ry);
    code++;
  }
}

/* Edge codes first (all zeros, all ones, alternating bits), then a spread of the rest. */
static int run_selfcheck(Screen_* s, int cell, int x, int y, int count) {
  printf("code %d %d %d\n", x, y, cell);
  /* A first code held long enough for the reader to find it. */
  draw_code(s, s->win, x, y, cell, 0x1234);
  XSync(s->d, False);
  announce(now_ms(), 0x1234);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  next.tv_sec += 3;
  static const uint16_t edges[] = {0x0000, 0xffff, 0x5555, 0xaaaa, 0x0001, 0x8000};
  for (int i = 0; i < count; i++) {
    tick(&next, 20000000L);
    const uint16_t code = i < 6 ? edges[i] : (uint16_t)((unsigned)i * 40503u);
    draw_code(s, s->win, x, y, cell, code);
    XSync(s->d, False);
    announce(now_ms(), code);
  }
  printf("done\n");
  tick(&next, 200000000L); /* the last code stays up while the reader is stopped */
  tick(&next, 0);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: glass_source box|small|typing|pointer|scroll|still|loop|selfcheck CELL X Y COUNT\n");
    return 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  const char* kind = argv[1];
  if (argc == 3) code_base = (unsigned)strtoul(argv[2], NULL, 10);
  Screen_ s = open_screen();
  if (!strcmp(kind, "box")) run_box(&s);
  if (!strcmp(kind, "small")) run_small(&s);
  if (!strcmp(kind, "typing")) run_typing(&s);
  if (!strcmp(kind, "pointer")) run_pointer(&s);
  if (!strcmp(kind, "scroll")) run_scroll(&s);
  if (!strcmp(kind, "still")) run_still(&s);
  if (!strcmp(kind, "loop")) return run_loop(&s);
  if (!strcmp(kind, "selfcheck") && argc == 6 && atoi(argv[2]) > 0 && atoi(argv[2]) <= MAX_CELL)
    return run_selfcheck(&s, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  fprintf(stderr, "glass_source: unknown kind %s\n", kind);
  return 2;
}
