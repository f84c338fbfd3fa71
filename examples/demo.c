/*
 * Demo host program: loads libqpcam.so the way a host does, checks its identity and says where its
 * log went. Later it grows into a full acquisition.
 *
 * usage: qpcam_demo [path/to/libqpcam.so]
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qpcam/qpcam.h"

typedef uint32_t (*IdNivraDllFn)(void);

int main(int argc, char **argv) {
  const char *library = argc > 1 ? argv[1] : QPCAM_DEFAULT_LIBRARY;
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 1;
  }
  IdNivraDllFn id = (IdNivraDllFn)dlsym(handle, "IdNivraDll");
  if (!id) {
    fprintf(stderr, "%s has no IdNivraDll: %s\n", library, dlerror());
    dlclose(handle);
    return 1;
  }
  const char *tmp = getenv("TMPDIR");
  if (!tmp || !*tmp) tmp = "/tmp";
  size_t n = strlen(tmp);
  printf("library:    %s\n", library);
  printf("IdNivraDll: %u\n", (unsigned)id());
  printf("version:    %s\n", QPCAM_VERSION_STRING);
  printf("log:        %s%s%s\n", tmp, tmp[n - 1] == '/' ? "" : "/", QPCAM_LOG_FILE_NAME);
  if (dlclose(handle) != 0) {
    fprintf(stderr, "unload failed: %s\n", dlerror());
    return 1;
  }
  return 0;
}
