/*
 * Demo host program: loads libqpcam.so the way a host does, checks its identity and says where its
 * log went. Then it runs a kinetic series of 20 images on the simulated USB head of the detector ini
 * beside this file (DemoMode=0) and checks every pixel of every retrieval export against its own
 * reference of the simulator's test image; with --demo it initialises the demo camera of config/
 * instead, prints its capabilities and runs no acquisition.
 *
 * usage: qpcam_demo [--demo] [path/to/libqpcam.so [configuration folder]]
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "qpcam/qpcam.h"

/* kImages has to stay even, because the retrieval loop alternates between the 32-bit and the
   16-bit export and each is expected to deliver kImages / 2 images. kWidth and kHeight must be
   multiples of kBin so that the blocks cover the sensor exactly. */
enum { kWidth = 1024, kHeight = 256, kBin = 2, kImages = 20 };
/* Binned geometry: 1024 / 2 = 512 columns by 256 / 2 = 128 rows, so 65536 pixels per image. */
enum { kCols = kWidth / kBin, kRows = kHeight / kBin, kPixels = kCols * kRows };
#define kExposure 0.01f

/* The exports the demo calls, looked up by name as a host does. */
typedef struct {
  /* Member names double as symbol names: Bind turns each into the string it looks up, so renaming
     a member changes the export that is searched for. */
  uint32_t (*Initialize)(const char *);
  uint32_t (*GetCapabilities)(Capabilities *);
  uint32_t (*ShutDown)(void);
  uint32_t (*GetDetector)(int32_t *, int32_t *);
  uint32_t (*SetReadMode)(int32_t);
  uint32_t (*SetImage)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
  uint32_t (*SetAcquisitionMode)(int32_t);
  uint32_t (*SetNumberKinetics)(int32_t);
  uint32_t (*SetExposureTime)(float);
  uint32_t (*SetTriggerMode)(int32_t);
  uint32_t (*GetAcquisitionTimings)(float *, float *, float *);
  uint32_t (*StartAcquisition)(void);
  uint32_t (*AbortAcquisition)(void);
  uint32_t (*GetStatus)(int32_t *);
  uint32_t (*WaitForAcquisitionTimeOut)(int32_t);
  /* In the retrieval exports the uint32_t argument is the buffer size in pixels, not in bytes; the
     32-bit and 16-bit variants get the same number. */
  uint32_t (*GetOldestImage)(int32_t *, uint32_t);
  uint32_t (*GetOldestImage16)(uint16_t *, uint32_t);
  uint32_t (*GetAcquiredData)(int32_t *, uint32_t);
  uint32_t (*GetAcquiredData16)(uint16_t *, uint32_t);
  uint32_t (*GetNewData)(int32_t *, uint32_t);
  uint32_t (*GetNewData16)(uint16_t *, uint32_t);
  uint32_t (*GetImages)(int32_t, int32_t, int32_t *, uint32_t, int32_t *, int32_t *);
  uint32_t (*GetImages16)(int32_t, int32_t, uint16_t *, uint32_t, int32_t *, int32_t *);
  uint32_t (*GetMostRecentImage)(int32_t *, uint32_t);
  uint32_t (*GetMostRecentImage16)(uint16_t *, uint32_t);
} Exports;

/* Fills every slot of e through a table that pairs each export's name with the address of its
   member. Returns 1 only when all were found; on 0 the slots after the missing one are still
   unset, so e must not be used. A new export needs both a member in Exports and an entry here. */
static int Bind(void *handle, Exports *e) {
  struct {
    const char *name;
    void **slot;
  } table[] = {
#define EXPORT(name) {#name, (void **)&e->name}
      EXPORT(Initialize), EXPORT(GetCapabilities), EXPORT(ShutDown), EXPORT(GetDetector), EXPORT(SetReadMode),
      EXPORT(SetImage), EXPORT(SetAcquisitionMode), EXPORT(SetNumberKinetics), EXPORT(SetExposureTime),
      EXPORT(SetTriggerMode), EXPORT(GetAcquisitionTimings), EXPORT(StartAcquisition), EXPORT(AbortAcquisition),
      EXPORT(GetStatus), EXPORT(WaitForAcquisitionTimeOut), EXPORT(GetOldestImage), EXPORT(GetOldestImage16),
      EXPORT(GetAcquiredData), EXPORT(GetAcquiredData16), EXPORT(GetNewData), EXPORT(GetNewData16),
      EXPORT(GetImages), EXPORT(GetImages16), EXPORT(GetMostRecentImage), EXPORT(GetMostRecentImage16),
#undef EXPORT
  };
  for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
    *table[i].slot = dlsym(handle, table[i].name);
    /* Stopping at the first gap here means the run functions can call through e without testing
       pointers. */
    if (!*table[i].slot) {
      fprintf(stderr, "the library lacks %s: %s\n", table[i].name, dlerror());
      return 0;
    }
  }
  return 1;
}

/* The folder of this file, or its parent's config/ folder. */
static void SourceFolder(char *out, size_t size, int config) {
  /* __FILE__ is the path given to the compiler, so a relative build path yields a folder that is
     only found from the matching working directory. */
  snprintf(out, size, "%s", __FILE__);
  /* One cut removes the file name, a second removes its folder. "/src/examples/demo.c" becomes
     "/src/examples", or "/src" and then "/src/config" when config is set. If the slashes run out,
     as with "examples/demo.c" on the second cut, the bare folder name is used instead. */
  for (int cut = 0; cut < (config ? 2 : 1); ++cut) {
    char *slash = strrchr(out, '/');
    if (!slash) {
      snprintf(out, size, config ? "config" : "examples");
      return;
    }
    *slash = '\0';
  }
  if (config) {
    size_t n = strlen(out);
    snprintf(out + n, size - n, "/config");
  }
}

/* The binned pixel (column c, row r from 0) of image n (from 1), as the simulated head makes it:
 * the sensor pixel (x, y) (from 1) of exposure n reads (x + 2y + 5n) mod 1000 + 100, and binning
 * sums the 2 x 2 pixels of a block. */
static long Reference(int n, int c, int r) {
  /* Image 1, column 0, row 0 covers x = 1..2 and y = 1..2: 108 + 109 + 110 + 111 = 438. The modulo
     applies to each sensor pixel before summing, so a block can straddle the wrap from 999 back to
     0. */
  long v = 0;
  for (int dy = 0; dy < kBin; ++dy)
    for (int dx = 0; dx < kBin; ++dx) {
      const int x = kBin * c + dx + 1, y = kBin * r + dy + 1;
      v += (x + 2 * y + 5 * n) % 1000 + 100;
    }
  return v;
}

/* Wrong pixels of count images starting with image first, read as 32-bit or 16-bit values. */
static long Wrong32(const int32_t *data, int first, int count) {
  long wrong = 0;
  for (int k = 0; k < count; ++k)
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c)
        if (data[(long)k * kPixels + (long)r * kCols + c] != Reference(first + k, c, r)) ++wrong;
  return wrong;
}

/* Same walk as Wrong32: images lie back to back, row by row, and image k of the buffer is compared
   with reference number first + k. */
static long Wrong16(const uint16_t *data, int first, int count) {
  long wrong = 0;
  for (int k = 0; k < count; ++k)
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        long expected = Reference(first + k, c, r);
        /* A 16-bit value is expected to saturate rather than wrap. Blocks of 2 x 2 stay at or
           below 4 x 1099 = 4396; the cap matters only for larger blocks, such as 8 x 8, which
           could reach 70336. */
        if (expected > 65535) expected = 65535;
        if (data[(long)k * kPixels + (long)r * kCols + c] != expected) ++wrong;
      }
  return wrong;
}

/* Set on any failure and never cleared, so a later success can't hide an earlier one;
   RunAcquisition returns it and it becomes the exit code. */
static int g_failed = 0;

/* A check passes only if the status is success, no pixel is wrong and the image count matches; the
   count catches a call that succeeds but delivers too few images. */
static void Check(const char *name, uint32_t status, int images, long wrong, int expectedImages) {
  printf("check %s: %u, %d images, %ld wrong pixels\n", name, (unsigned)status, images, wrong);
  if (status != RC_SUCCESS || wrong != 0 || images != expectedImages) g_failed = 1;
}

/* Seconds on the monotonic clock, so that setting the system time during the series can't distort
   the image rate. Only differences between two calls mean anything. */
static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* The kinetic series on the simulated head, every retrieval export checked. */
static int RunAcquisition(const Exports *e, const char *dir) {
  const char *sim = getenv("QPCAM_SIM_CONFIG");
  printf("simulator:  %s\n", sim && *sim ? sim : "(the library's default head)");
  uint32_t ret = e->Initialize(dir);
  printf("Initialize: %u\n", (unsigned)ret);
  if (ret != RC_SUCCESS) return 1;
  int32_t width = 0, height = 0;
  e->GetDetector(&width, &height);
  printf("detector:   %d x %d\n", (int)width, (int)height);

  /* The statuses are kept in an array so that the index in the message identifies the call:
     setting 1 is SetImage, setting 4 is SetExposureTime. A refused setting marks the run as failed
     but doesn't stop it. */
  const uint32_t settings[] = {
      e->SetReadMode(4),          e->SetImage(kBin, kBin, 1, kWidth, 1, kHeight),
      e->SetAcquisitionMode(3),   e->SetNumberKinetics(kImages),
      e->SetExposureTime(kExposure), e->SetTriggerMode(0),
  };
  for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i)
    if (settings[i] != RC_SUCCESS) {
      printf("setting %u: %u\n", (unsigned)i, (unsigned)settings[i]);
      g_failed = 1;
    }
  float exposure = 0, accumulate = 0, kinetic = 0;
  e->GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
  printf("series:     %d images of %d x %d (binning %d x %d), exposure %.4f s, kinetic cycle %.4f s\n", kImages,
         kCols, kRows, kBin, kBin, (double)exposure, (double)kinetic);

  /* all collects the images fetched one at a time, widened to 32 bits; series and series16 are
     reused by the exports that return the whole series, and one16 holds a single 16-bit image. */
  int32_t *all = malloc(sizeof(int32_t) * kPixels * kImages);
  int32_t *series = malloc(sizeof(int32_t) * kPixels * kImages);
  uint16_t *series16 = malloc(sizeof(uint16_t) * kPixels * kImages);
  uint16_t *one16 = malloc(sizeof(uint16_t) * kPixels);
  if (!all || !series || !series16 || !one16) {
    fprintf(stderr, "out of memory\n");
    return 1;
  }

  ret = e->StartAcquisition();
  printf("StartAcquisition: %u\n", (unsigned)ret);
  if (ret != RC_SUCCESS) g_failed = 1;
  /* Each new image with GetOldestImage and GetOldestImage16 in turn. */
  int taken = 0, waits = 0, timeouts = 0, taken32 = 0, taken16 = 0;
  uint32_t oldest32 = RC_SUCCESS, oldest16 = RC_SUCCESS;
  long wrong32 = 0, wrong16 = 0;
  const double start = Now();
  /* The limit of 10 counts failed waits over the whole series, not in a row, so a head that
     delivers nothing can't hang the demo. A failed start skips the loop altogether. */
  while (ret == RC_SUCCESS && taken < kImages && timeouts < 10) {
    ++waits;
    if (e->WaitForAcquisitionTimeOut(1000) != RC_SUCCESS) {
      ++timeouts;
      continue;
    }
    /* One wait may cover several images, so everything available is drained before waiting again. */
    for (;;) {
      uint32_t r;
      /* Parity picks the export: images 1, 3, ... 19 come through GetOldestImage and 2, 4, ... 20
         through GetOldestImage16, ten each. */
      if (taken % 2 == 0) {
        r = e->GetOldestImage(all + (long)taken * kPixels, kPixels);
        /* Running out of images is the normal end of a drain, so it is tested before the status is
           recorded as an error. */
        if (r == RC_NO_NEW_DATA) break;
        if (r != RC_SUCCESS) oldest32 = r;
        wrong32 += Wrong32(all + (long)taken * kPixels, taken + 1, 1);
        ++taken32;
      } else {
        r = e->GetOldestImage16(one16, kPixels);
        if (r == RC_NO_NEW_DATA) break;
        if (r != RC_SUCCESS) oldest16 = r;
        wrong16 += Wrong16(one16, taken + 1, 1);
        /* Copied into the common buffer so that the statistics below cover the images of both
           exports. */
        for (long i = 0; i < kPixels; ++i) all[(long)taken * kPixels + i] = one16[i];
        ++taken16;
      }
      /* taken advances only on success, which keeps it equal to the number of the last image
         received and keeps all free of gaps. */
      if (r != RC_SUCCESS) break;
      if (++taken == kImages) break;
    }
  }
  const double seconds = Now() - start;
  printf("acquired:   %d of %d images in %.3f s (%.1f images/s), %d waits, %d time-outs\n", taken, kImages, seconds,
         seconds > 0 ? taken / seconds : 0.0, waits, timeouts);
  int32_t status = 0;
  uint32_t statusRet = RC_SUCCESS;
  /* Allows the status a bounded time to leave RC_ACQUIRING after the last image has been fetched. */
  for (int poll = 0; poll < 100; ++poll) {
    statusRet = e->GetStatus(&status);
    if (statusRet != RC_SUCCESS || status != (int32_t)RC_ACQUIRING) break;
    e->WaitForAcquisitionTimeOut(10);
  }
  printf("GetStatus:  %u status %d\n", (unsigned)statusRet, (int)status);
  if (status != (int32_t)RC_IDLE) {
    e->AbortAcquisition();
    g_failed = 1;
  }

  long minimum = 0, maximum = 0;
  double sum = 0;
  /* The first pixel seeds both extremes. A correct full series gives a minimum of 406 (100 + 101 +
     102 + 103) and a maximum of 4390 (1096 + 1097 + 1098 + 1099). With no image taken the loop is
     skipped and zeros are printed. */
  for (long i = 0; i < (long)taken * kPixels; ++i) {
    if (i == 0 || all[i] < minimum) minimum = all[i];
    if (i == 0 || all[i] > maximum) maximum = all[i];
    sum += all[i];
  }
  printf("pixels:     min %ld, max %ld, mean %.2f over %ld pixels\n", minimum, maximum,
         taken ? sum / ((double)taken * kPixels) : 0.0, (long)taken * kPixels);

  Check("GetOldestImage", oldest32, taken32, wrong32, kImages / 2);
  Check("GetOldestImage16", oldest16, taken16, wrong16, kImages / 2);
  const uint32_t size = kPixels * kImages;
  int32_t vf = 0, vl = 0;
  uint32_t r = e->GetAcquiredData(series, size);
  /* Pixels are compared only after a successful call, since otherwise the buffer needn't hold this
     export's data; the failing status and the count of 0 already fail the check. */
  Check("GetAcquiredData", r, r == RC_SUCCESS ? kImages : 0, r == RC_SUCCESS ? Wrong32(series, 1, kImages) : 0, kImages);
  r = e->GetAcquiredData16(series16, size);
  Check("GetAcquiredData16", r, r == RC_SUCCESS ? kImages : 0, r == RC_SUCCESS ? Wrong16(series16, 1, kImages) : 0,
        kImages);
  /* The whole series is expected again although the loop above has already fetched every image,
     and once more from the 16-bit variant that follows. */
  r = e->GetNewData(series, size);
  Check("GetNewData", r, r == RC_SUCCESS ? kImages : 0, r == RC_SUCCESS ? Wrong32(series, 1, kImages) : 0, kImages);
  r = e->GetNewData16(series16, size);
  Check("GetNewData16", r, r == RC_SUCCESS ? kImages : 0, r == RC_SUCCESS ? Wrong16(series16, 1, kImages) : 0, kImages);
  r = e->GetImages(1, kImages, series, size, &vf, &vl);
  /* The count comes from the range the library reports: 1 to 20 gives 20 - 1 + 1 = 20. */
  Check("GetImages", r, r == RC_SUCCESS ? vl - vf + 1 : 0, r == RC_SUCCESS ? Wrong32(series, 1, kImages) : 0, kImages);
  r = e->GetImages16(1, kImages, series16, size, &vf, &vl);
  Check("GetImages16", r, r == RC_SUCCESS ? vl - vf + 1 : 0, r == RC_SUCCESS ? Wrong16(series16, 1, kImages) : 0,
        kImages);
  /* The newest image is number kImages, so the reference starts there; only the first kPixels of
     the series buffer are used. */
  r = e->GetMostRecentImage(series, kPixels);
  Check("GetMostRecentImage", r, r == RC_SUCCESS ? 1 : 0, r == RC_SUCCESS ? Wrong32(series, kImages, 1) : 0, 1);
  r = e->GetMostRecentImage16(series16, kPixels);
  Check("GetMostRecentImage16", r, r == RC_SUCCESS ? 1 : 0, r == RC_SUCCESS ? Wrong16(series16, kImages, 1) : 0, 1);
  free(all);
  free(series);
  free(series16);
  free(one16);

  const uint32_t down = e->ShutDown();
  printf("ShutDown:   %u\n", (unsigned)down);
  if (down != RC_SUCCESS || taken != kImages) g_failed = 1;
  return g_failed;
}

/* The demo camera: its capabilities, no acquisition. */
static int RunDemoCamera(const Exports *e, const char *dir) {
  uint32_t ret = e->Initialize(dir);
  printf("Initialize: %u\n", (unsigned)ret);
  if (ret != RC_SUCCESS) return 1;
  Capabilities caps;
  memset(&caps, 0, sizeof caps);
  /* Must follow the memset, which would otherwise reset it to 0 before the call. */
  caps.Size = sizeof caps;
  ret = e->GetCapabilities(&caps);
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
  /* Runs even if GetCapabilities failed, because Initialize succeeded; both results decide the
     return value. */
  const uint32_t down = e->ShutDown();
  printf("ShutDown: %u\n", (unsigned)down);
  printf("demo mode: no acquisition\n");
  return ret == RC_SUCCESS && down == RC_SUCCESS ? 0 : 1;
}

int main(int argc, char **argv) {
  int demo = 0;
  if (argc > 1 && strcmp(argv[1], "--demo") == 0) {
    demo = 1;
    /* Dropping the option lets the library and the folder sit at argv[1] and argv[2] in both forms
       of the command line. */
    --argc;
    ++argv;
  }
  const char *library = argc > 1 ? argv[1] : QPCAM_DEFAULT_LIBRARY;
  /* RTLD_NOW makes unresolved functions fail here rather than at a first call in mid-series;
     RTLD_LOCAL keeps the library's symbols out of global lookup, so they are reached through
     dlsym. */
  void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
    return 1;
  }
  uint32_t (*id)(void) = (uint32_t (*)(void))dlsym(handle, "IdNivraDll");
  Exports e;
  if (!id || !Bind(handle, &e)) {
    fprintf(stderr, "%s is not the camera library: %s\n", library, dlerror());
    dlclose(handle);
    return 1;
  }
  const char *tmp = getenv("TMPDIR");
  /* An empty TMPDIR counts as unset, which also guarantees that tmp[n - 1] below is a valid index. */
  if (!tmp || !*tmp) tmp = "/tmp";
  size_t n = strlen(tmp);
  printf("library:    %s\n", library);
  printf("IdNivraDll: %u\n", (unsigned)id());
  /* This is the version of the header the demo was compiled with, not a value asked of the loaded
     library. */
  printf("version:    %s\n", QPCAM_VERSION_STRING);
  printf("log:        %s%s%s\n", tmp, tmp[n - 1] == '/' ? "" : "/", QPCAM_LOG_FILE_NAME);
  char folder[4096];
  SourceFolder(folder, sizeof folder, demo);
  /* A folder can be given only after a library path, since the arguments are positional. */
  const char *dir = argc > 2 ? argv[2] : folder;
  const int failed = demo ? RunDemoCamera(&e, dir) : RunAcquisition(&e, dir);
  /* Unloading comes last because every pointer in e leads into the library and is invalid
     afterwards. */
  if (dlclose(handle) != 0) {
    fprintf(stderr, "unload failed: %s\n", dlerror());
    return 1;
  }
  return failed;
}
