// Waits for the first frame with content on an X display: polls a rectangle of the root
// window (where an undecorated window appears on a display without a window manager), through
// a shared-memory image, a poll about every millisecond or two, and
// prints, once its pixels are no longer all one colour, the CLOCK_MONOTONIC time in
// nanoseconds, the number of polls and their mean interval in microseconds.
//   first_frame_probe X Y WIDTH HEIGHT TIMEOUT_SECONDS [FRAME.ppm]
// With FRAME.ppm it also writes that first frame there, to look at what was seen.
// It prints "ready" once the display is open, so the caller can start the window after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int is_uniform(const XImage* image) {
  const unsigned long first = XGetPixel((XImage*)image, 0, 0) & 0xFFFFFF;
  for (int y = 0; y < image->height; ++y) {
    const unsigned char* row = (const unsigned char*)image->data + (size_t)y * image->bytes_per_line;
    if (image->bits_per_pixel == 32) {
      const unsigned int* pixels = (const unsigned int*)row;
      for (int x = 0; x < image->width; ++x) {
        if ((pixels[x] & 0xFFFFFF) != first) return 0;
      }
    } else {
      for (int x = 0; x < image->width; ++x) {
        if ((XGetPixel((XImage*)image, x, y) & 0xFFFFFF) != first) return 0;
      }
    }
  }
  return 1;
}

static void write_ppm(const char* path, XImage* image) {
  FILE* out = fopen(path, "wb");
  if (out == NULL) return;
  fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned char rgb[3] = {(unsigned char)(pixel >> 16), (unsigned char)(pixel >> 8), (unsigned char)pixel};
      fwrite(rgb, 1, 3, out);
    }
  }
  fclose(out);
}

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr, "usage: first_frame_probe X Y WIDTH HEIGHT TIMEOUT_SECONDS [FRAME.ppm]\n");
    return 2;
  }
  const int x = atoi(argv[1]), y = atoi(argv[2]);
  const unsigned width = (unsigned)atoi(argv[3]), height = (unsigned)atoi(argv[4]);
  const long long deadline = now_ns() + atoll(argv[5]) * 1000000000LL;
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "first_frame_probe: cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const int screen = DefaultScreen(display);
  if (!XShmQueryExtension(display)) {
    fprintf(stderr, "first_frame_probe: the display has no shared-memory images\n");
    return 1;
  }
  XShmSegmentInfo segment;
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), (unsigned)DefaultDepth(display, screen),
                                  ZPixmap, NULL, &segment, width, height);
  segment.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * height, IPC_CREAT | 0600);
  segment.shmaddr = image->data = shmat(segment.shmid, NULL, 0);
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, NULL);  // freed once both sides have detached
  printf("ready\n");
  fflush(stdout);

  const long long start = now_ns();
  long polls = 0;
  int found = 0;
  do {  // at least one look, so a time limit of 0 asks whether the screen is blank now
    found = XShmGetImage(display, root, image, x, y, AllPlanes) && !is_uniform(image);
    ++polls;
    if (!found) nanosleep(&(struct timespec){.tv_nsec = 1000000}, NULL);  // leaves the cores to the window
  } while (!found && now_ns() < deadline);
  if (found) {
    const long long seen = now_ns();
    printf("%lld %ld %lld\n", seen, polls, (seen - start) / 1000 / polls);
    fflush(stdout);
    if (argc == 7) write_ppm(argv[6], image);
  }
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  if (found) return 0;
  fprintf(stderr, "first_frame_probe: no content within the time limit\n");
  return 1;
}
