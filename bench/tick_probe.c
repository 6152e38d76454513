// Preloaded into the program by bench/footprint (FOOTPRINT_TICKS=1): writes
// the wall time and thread of every idle-time query, one per sampler tick,
// to the file named by PEMO_TICK_LOG, so the page's 5-second reading can be
// timed from outside. Measurement only; never part of the program.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <xcb/screensaver.h>

xcb_screensaver_query_info_cookie_t xcb_screensaver_query_info(xcb_connection_t* c, xcb_drawable_t drawable) {
  static xcb_screensaver_query_info_cookie_t (*real)(xcb_connection_t*, xcb_drawable_t);
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "xcb_screensaver_query_info");
  const char* path = getenv("PEMO_TICK_LOG");
  FILE* out = path != NULL ? fopen(path, "a") : NULL;
  if (out != NULL) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    fprintf(out, "%lld.%09ld %d %d\n", (long long)now.tv_sec, now.tv_nsec, (int)gettid(), (int)getpid());
    fclose(out);
  }
  return real(c, drawable);
}
