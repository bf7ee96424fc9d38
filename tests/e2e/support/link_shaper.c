/* Delays IPv4 packets that a router namespace routes through a TUN device, to give test links
 * latency, jitter and reordering where the kernel has no netem.
 *
 *   link_shaper IFNAME        (run inside the router namespace; creates IFNAME)
 *
 * Commands, one a line on stdin (applied at once; "ok" or "error: ..." is printed for each):
 *   link A.B.C.0 DELAY_MS JITTER_MS   one-way delay of a /24: a packet pays it for its source's
 *                                     and for its destination's network, each with its own
 *                                     uniform jitter in [-JITTER, +JITTER]
 *   order 0|1                         1 keeps each path's packets (source and destination
 *                                     /24) in arrival order, jitter then only stretches gaps
 *                                     (default); 0 lets jitter reorder them
 *   seed N                            seeds the jitter's random numbers
 * Packets are written back to IFNAME when due; the kernel then routes them on by the main table.
 * A queue longer than MAX_QUEUED drops new packets, as a router's full queue would. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define MAX_PACKET 65536
#define MAX_QUEUED 20000
#define MAX_LINKS 32
#define MAX_PATHS 256

typedef struct {
  uint32_t network; /* host order, low byte zero */
  double delay_ms;
  double jitter_ms;
} Link;

/* The latest due time given so far on one path, so that later packets never pass it. */
typedef struct {
  uint32_t from, to; /* networks, host order */
  double last_due_ms;
} Path;

typedef struct {
  double due_ms;
  uint64_t seq;
  size_t len;
  unsigned char* data;
} Packet;

static Link links[MAX_LINKS];
static int link_count;
static int keep_order = 1;
static Path paths[MAX_PATHS];
static int path_count;
static double unlisted_path_due_ms;
static Packet heap[MAX_QUEUED];
static size_t heap_len;
static uint64_t next_seq;
static unsigned long dropped;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static int earlier(const Packet* a, const Packet* b) {
  return a->due_ms < b->due_ms || (a->due_ms == b->due_ms && a->seq < b->seq);
}

static void heap_push(Packet p) {
  size_t i = heap_len++;
  heap[i] = p;
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!earlier(&heap[i], &heap[parent])) break;
    Packet t = heap[i];
    heap[i] = heap[parent];
    heap[parent] = t;
    i = parent;
  }
}

static Packet heap_pop(void) {
  Packet top = heap[0];
  heap[0] = heap[--heap_len];
  size_t i = 0;
  for (;;) {
    size_t l = 2 * i + 1, r = l + 1, m = i;
    if (l < heap_len && earlier(&heap[l], &heap[m])) m = l;
    if (r < heap_len && earlier(&heap[r], &heap[m])) m = r;
    if (m == i) break;
    Packet t = heap[i];
    heap[i] = heap[m];
    heap[m] = t;
    i = m;
  }
  return top;
}

static double link_delay(uint32_t address) {
  for (int i = 0; i < link_count; i++) {
    if ((address & 0xffffff00u) != links[i].network) continue;
    double jitter = links[i].jitter_ms * (2.0 * drand48() - 1.0);
    double d = links[i].delay_ms + jitter;
    return d > 0 ? d : 0;
  }
  return 0;
}

static uint32_t read_be32(const unsigned char* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* Paths past MAX_PATHS share one entry: they keep order among themselves too. */
static double* path_due(uint32_t from, uint32_t to) {
  from &= 0xffffff00u;
  to &= 0xffffff00u;
  for (int i = 0; i < path_count; i++)
    if (paths[i].from == from && paths[i].to == to) return &paths[i].last_due_ms;
  if (path_count == MAX_PATHS) return &unlisted_path_due_ms;
  paths[path_count] = (Path){from, to, 0};
  return &paths[path_count++].last_due_ms;
}

static void enqueue(const unsigned char* data, size_t len) {
  if (heap_len >= MAX_QUEUED) {
    dropped++;
    return;
  }
  double delay = 0;
  uint32_t from = 0, to = 0;
  if (len >= 20 && (data[0] >> 4) == 4) {
    from = read_be32(data + 12);
    to = read_be32(data + 16);
    delay = link_delay(from) + link_delay(to);
  }
  double due = now_ms() + delay;
  if (keep_order) {
    double* last = path_due(from, to);
    if (due < *last) due = *last;
    *last = due;
  }
  unsigned char* copy = malloc(len);
  if (!copy) {
    dropped++;
    return;
  }
  memcpy(copy, data, len);
  heap_push((Packet){due, next_seq++, len, copy});
}

static int set_link(const char* network, double delay, double jitter) {
  unsigned a, b, c, d;
  if (sscanf(network, "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255) return -1;
  if (delay < 0 || jitter < 0) return -1;
  uint32_t net = (a << 24) | (b << 16) | (c << 8);
  for (int i = 0; i < link_count; i++) {
    if (links[i].network == net) {
      links[i].delay_ms = delay;
      links[i].jitter_ms = jitter;
      return 0;
    }
  }
  if (link_count == MAX_LINKS) return -1;
  links[link_count++] = (Link){net, delay, jitter};
  return 0;
}

static void handle_command(char* line) {
  char word[32], network[64];
  double delay, jitter;
  long value;
  line[strcspn(line, "\r\n")] = 0;
  if (sscanf(line, "link %63s %lf %lf", network, &delay, &jitter) == 3) {
    if (set_link(network, delay, jitter) == 0)
      printf("ok\n");
    else
      printf("error: bad link line: %s\n", line);
  } else if (sscanf(line, "order %ld", &value) == 1) {
    keep_order = value != 0;
    printf("ok\n");
  } else if (sscanf(line, "seed %ld", &value) == 1) {
    srand48(value);
    printf("ok\n");
  } else if (sscanf(line, "%31s", word) == 1 && strcmp(word, "stats") == 0) {
    printf("queued %zu dropped %lu\n", heap_len, dropped);
  } else {
    printf("error: unknown command: %s\n", line);
  }
  fflush(stdout);
}

static int open_tun(const char* name) {
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name);
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s IFNAME\n", argv[0]);
    return 2;
  }
  int tun = open_tun(argv[1]);
  if (tun < 0) {
    fprintf(stderr, "link_shaper: cannot create %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  srand48(1);
  printf("ready\n");
  fflush(stdout);

  static unsigned char buf[MAX_PACKET];
  static char line[512];
  size_t line_len = 0;
  int stdin_open = 1;
  for (;;) {
    double now = now_ms();
    while (heap_len > 0 && heap[0].due_ms <= now) {
      Packet p = heap_pop();
      if (write(tun, p.data, p.len) < 0 && errno != EAGAIN) dropped++;
      free(p.data);
    }
    int timeout = -1;
    if (heap_len > 0) {
      double wait = heap[0].due_ms - now;
      timeout = wait < 1 ? (wait > 0 ? 1 : 0) : (int)wait;
    }
    struct pollfd fds[2] = {{tun, POLLIN, 0}, {0, POLLIN, 0}};
    int n = poll(fds, stdin_open ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) {
      perror("link_shaper: poll");
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      for (int i = 0; i < 256; i++) {
        ssize_t len = read(tun, buf, sizeof buf);
        if (len <= 0) break;
        enqueue(buf, (size_t)len);
      }
    }
    if (stdin_open && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t len = read(0, line + line_len, sizeof line - 1 - line_len);
      if (len <= 0) {
        /* The test that started us is gone: stop rather than shape a link nobody owns. */
        return 0;
      }
      line_len += (size_t)len;
      line[line_len] = 0;
      char* nl;
      while ((nl = strchr(line, '\n')) != NULL) {
        *nl = 0;
        handle_command(line);
        size_t rest = line_len - (size_t)(nl + 1 - line);
        memmove(line, nl + 1, rest);
        line_len = rest;
        line[line_len] = 0;
      }
      if (line_len == sizeof line - 1) line_len = 0;
    }
  }
}
