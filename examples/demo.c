/*
 * Demo host program: loads libqpcam.so the way a host does, checks its identity, says where its
 * log went, initialises the demo camera, prints its capabilities and shuts it down.
 *
 * usage: qpcam_demo [path/to/libqpcam.so [configuration folder]]
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qpcam/qpcam.h"

typedef uint32_t (*IdNivraDllFn)(void);
typedef uint32_t (*InitializeFn)(const char *);
typedef uint32_t (*GetCapabilitiesFn)(Capabilities *);
typedef uint32_t (*ShutDownFn)(void);

/* The source tree's config/ folder (this file sits in examples/), where the demo camera's
 * detector ini is. */
static void DefaultConfigDir(char *out, size_t size) {
  snprintf(out, size, "%s", __FILE__);
  for (int cut = 0; cut < 2; ++cut) {
    char *slash = strrchr(out, '/');
    if (!slash) {
      snprintf(out, size, "config");
      return;
    }
    *slash = '\0';
  }
  size_t n = strlen(out);
  snprintf(out + n, size - n, "/config");
}

/* Initialises the camera of the configuration folder, prints its capabilities, shuts it down. */
static int RunCamera(void *handle, const char *dir) {
  InitializeFn initialize = (InitializeFn)dlsym(handle, "Initialize");
  GetCapabilitiesFn getCapabilities = (GetCapabilitiesFn)dlsym(handle, "GetCapabilities");
  ShutDownFn shutDown = (ShutDownFn)dlsym(handle, "ShutDown");
  if (!initialize || !getCapabilities || !shutDown) {
    fprintf(stderr, "the library lacks the camera lifecycle: %s\n", dlerror());
    return 1;
  }
  uint32_t ret = initialize(dir);
  printf("Initialize: %u\n", (unsigned)ret);
  if (ret != RC_SUCCESS) return 1;
  Capabilities caps;
  memset(&caps, 0, sizeof caps);
  caps.Size = sizeof caps;
  ret = getCapabilities(&caps);
  printf("GetCapabilities: %u\n", (unsigned)ret);
  if (ret == RC_SUCCESS) {
    printf("  AcquisitionModes    0x%08x\n", (unsigned)caps.AcquisitionModes);
    printf("  ReadModes           0x%08x\n", (unsigned)caps.ReadModes);
    printf("  TriggerModes        0x%08x\n", (unsigned)caps.TriggerModes);
    printf("  CameraType          %u\n", (unsigned)caps.CameraType);
    printf("  PixelModes          0x%08x\n", (unsigned)caps.PixelModes);
    printf("  SetFunctions        0x%08x\n", (unsigned)caps.SetFunctions);
    printf("  GetFunctions        0x%08x\n", (unsigned)caps.GetFunctions);
    printf("  Features            0x%08x\n", (unsigned)caps.Features);
    printf("  MaxPixelReadoutRate %u\n", (unsigned)caps.MaxPixelReadoutRate);
    printf("  EMGainCapability    0x%08x\n", (unsigned)caps.EMGainCapability);
    printf("  FTReadModes         0x%08x\n", (unsigned)caps.FTReadModes);
    printf("  Features2           0x%08x\n", (unsigned)caps.Features2);
  }
  uint32_t down = shutDown();
  printf("ShutDown: %u\n", (unsigned)down);
  return ret == RC_SUCCESS && down == RC_SUCCESS ? 0 : 1;
}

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
  char config[4096];
  DefaultConfigDir(config, sizeof config);
  int failed = RunCamera(handle, argc > 2 ? argv[2] : config);
  if (dlclose(handle) != 0) {
    fprintf(stderr, "unload failed: %s\n", dlerror());
    return 1;
  }
  return failed;
}
