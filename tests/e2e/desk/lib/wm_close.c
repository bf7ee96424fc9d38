/* Asks the top-level windows of one process to close, as a window manager does when the user
 * clicks the close button: a WM_DELETE_WINDOW message to each window that takes it (test X servers
 * run no window manager). Usage: wm_close PID. Exits 1 when no such window was found. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

static long window_pid(Display* d, Window w, Atom net_wm_pid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data && count == 1 && format == 32)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

static int takes_delete(Display* d, Window w, Atom wm_delete) {
  Atom* protocols = NULL;
  int count = 0, found = 0;
  if (XGetWMProtocols(d, w, &protocols, &count)) {
    for (int i = 0; i < count; i++) found |= protocols[i] == wm_delete;
    XFree(protocols);
  }
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wm_close PID\n");
    return 2;
  }
  const long pid = strtol(argv[1], NULL, 10);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "cannot open display\n");
    return 2;
  }
  const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  const Atom wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  int sent = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  for (unsigned int i = 0; i < n; i++) {
    if (window_pid(d, children[i], net_wm_pid) != pid || !takes_delete(d, children[i], wm_delete)) continue;
    XEvent ev = {0};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = children[i];
    ev.xclient.message_type = wm_protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)wm_delete;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, children[i], False, NoEventMask, &ev);
    sent++;
  }
  if (children) XFree(children);
  XSync(d, False);
  XCloseDisplay(d);
  return sent > 0 ? 0 : 1;
}
