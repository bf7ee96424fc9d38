/* The operator's eye in the glass-to-glass benchmark: reads the frame code off its X screen about
 * 1000 times a second and prints "seen CODE MS" (wall clock) the first time each new code shows.
 *   glass_watch X0 Y0 SCALE CODE_X CODE_Y CELL
 * The host screen's pixel (x, y) is expected at (X0 + x * SCALE, Y0 + y * SCALE) here, the code at
 * host (CODE_X, CODE_Y) in cells of CELL pixels. The picture may sit a few pixels off (borders,
 * rounding), so the reader first looks around that place for the offset that reads best and prints
 * "calibrated DX DY MARGIN"; then "polls N unreadable M" once a second. With GLASS_DEBUG set, the
 * first unreadable reads print "debug" and each bit's cell/complement luma, to see what covers the code. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include "glass_code.h"

enum { SLACK = 10, MIN_MARGIN = 40 };

typedef struct {
  XImage* image;
  double cell; /* on this screen */
} Grab;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static int luma_at(const XImage* im, int x, int y) {
  const unsigned long p = XGetPixel((XImage*)im, x, y);
  return (int)((((p >> 16) & 0xff) * 2 + ((p >> 8) & 0xff) * 5 + (p & 0xff)) / 8);
}

/* Mean luma of the middle of a cell: its edges are where lossy coding and scaling smear. */
static int cell_luma(const Grab* g, int dx, int dy, int column, int row) {
  const double cx = SLACK + dx + (column + 0.5) * g->cell, cy = SLACK + dy + (row + 0.5) * g->cell;
  const int half = g->cell * 0.2 < 1 ? 1 : (int)(g->cell * 0.2);
  int sum = 0, n = 0;
  for (int y = (int)cy - half; y <= (int)cy + half; y++)
    for (int x = (int)cx - half; x <= (int)cx + half; x++) {
      if (x < 0 || y < 0 || x >= g->image->width || y >= g->image->height) return -1;
      sum += luma_at(g->image, x, y);
      n++;
    }
  return sum / n;
}

/* The code at offset (dx, dy), or -1; *margin is the weakest contrast of a cell pair. */
static int decode(const Grab* g, int dx, int dy, int* margin) {
  uint32_t word = 0;
  *margin = 255;
  for (int i = 0; i < GLASS_BITS; i++) {
    int column, row;
    glass_cell(i, &column, &row);
    const int a = cell_luma(g, dx, dy, column, row), b = cell_luma(g, dx, dy, column + 1, row);
    if (a < 0 || b < 0) return -1;
    const int contrast = a > b ? a - b : b - a;
    if (contrast < *margin) *margin = contrast;
    word = (word << 1) | (a > b ? 1u : 0u);
  }
  const uint16_t code = (uint16_t)(word >> 8);
  if (*margin < MIN_MARGIN || glass_crc8(code) != (word & 0xffu)) return -1;
  return code;
}

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: glass_watch X0 Y0 SCALE CODE_X CODE_Y CELL\n");
    return 2;
  }
  const double x0 = atof(argv[1]), y0 = atof(argv[2]), scale = atof(argv[3]);
  const int code_x = atoi(argv[4]), code_y = atoi(argv[5]), cell = atoi(argv[6]);
  Display* d = XOpenDisplay(NULL);
  if (!d || !XShmQueryExtension(d)) {
    fprintf(stderr, "glass_watch: cannot open the display or it has no MIT-SHM\n");
    return 2;
  }
  const int screen = DefaultScreen(d);
  Grab g = {NULL, cell * scale};
  int left = (int)(x0 + code_x * scale) - SLACK, top = (int)(y0 + code_y * scale) - SLACK;
  int width = (int)(GLASS_COLUMNS * g.cell) + 2 * SLACK, height = (int)(GLASS_ROWS * g.cell) + 2 * SLACK;
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (left + width > DisplayWidth(d, screen)) width = DisplayWidth(d, screen) - left;
  if (top + height > DisplayHeight(d, screen)) height = DisplayHeight(d, screen) - top;
  XShmSegmentInfo shm;
  g.image = XShmCreateImage(d, DefaultVisual(d, screen), (unsigned)DefaultDepth(d, screen), ZPixmap, NULL,
                            &shm, (unsigned)width, (unsigned)height);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)g.image->bytes_per_line * (size_t)height, IPC_CREAT | 0600);
  shm.shmaddr = g.image->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  if (shm.shmid < 0 || !XShmAttach(d, &shm)) {
    fprintf(stderr, "glass_watch: cannot share memory with the X server\n");
    return 2;
  }
  XSync(d, False);
  shmctl(shm.shmid, IPC_RMID, NULL); /* freed once both sides detach, even if we are killed */
  setvbuf(stdout, NULL, _IOLBF, 0);
  const Window root = RootWindow(d, screen);

  /* Find where the code reads best, and take the middle of the offsets that read about as well:
   * the first best one found sits at the edge of the cells' safe area. */
  int dx = 0, dy = 0, best = -1;
  static int margins[2 * SLACK + 1][2 * SLACK + 1];
  for (const double until = now_ms() + 30000; best < 0;) {
    if (now_ms() > until) {
      fprintf(stderr, "glass_watch: no frame code near (%d, %d) within 30 s\n", left + SLACK, top + SLACK);
      return 1;
    }
    XShmGetImage(d, root, g.image, left, top, AllPlanes);
    for (int oy = -SLACK; oy <= SLACK; oy++)
      for (int ox = -SLACK; ox <= SLACK; ox++) {
        int margin;
        margins[oy + SLACK][ox + SLACK] = decode(&g, ox, oy, &margin) >= 0 ? margin : -1;
        if (margins[oy + SLACK][ox + SLACK] > best) best = margin;
      }
    if (best < 0) {
      struct timespec retry = {0, 50000000L};
      nanosleep(&retry, NULL);
    }
  }
  int sum_x = 0, sum_y = 0, good = 0;
  for (int oy = -SLACK; oy <= SLACK; oy++)
    for (int ox = -SLACK; ox <= SLACK; ox++)
      if (margins[oy + SLACK][ox + SLACK] >= best - 10) {
        sum_x += ox;
        sum_y += oy;
        good++;
      }
  dx = (int)(sum_x / (double)good + (sum_x >= 0 ? 0.5 : -0.5));
  dy = (int)(sum_y / (double)good + (sum_y >= 0 ? 0.5 : -0.5));
  printf("calibrated %d %d %d\n", dx, dy, best);

  int last = -1;
  long polls = 0, unreadable = 0;
  double report_at = now_ms() + 1000;
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += 1000000L;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      next.tv_sec++;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
    }
    const double before = now_ms();
    XShmGetImage(d, root, g.image, left, top, AllPlanes);
    const double after = now_ms();
    int margin;
    const int code = decode(&g, dx, dy, &margin);
    polls++;
    if (code < 0 && getenv("GLASS_DEBUG") && unreadable < 30) {
      printf("debug");
      for (int i = 0; i < GLASS_BITS; i++) {
        int column, row;
        glass_cell(i, &column, &row);
        printf(" %d/%d", cell_luma(&g, dx, dy, column, row), cell_luma(&g, dx, dy, column + 1, row));
      }
      printf("\n");
    }
    if (code < 0)
      unreadable++;
    else if (code != last) {
      /* The server read the screen somewhere between the two clock readings. */
      printf("seen %d %.3f\n", code, (before + after) / 2);
      last = code;
    }
    if (after >= report_at) {
      printf("polls %ld unreadable %ld\n", polls, unreadable);
      report_at += 1000;
    }
  }
}
