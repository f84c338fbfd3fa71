// A host process that acquires from the simulated USB head through the public header alone, as a
// user would: it initialises camera 0 from the configuration folder of its first argument, sets up
// one acquisition from its "key=value" arguments, starts it and takes every image as it arrives,
// checking each pixel against its own reference of the test image. The second argument is the
// folder of the simulator's control library, through which it fires external triggers (the head's
// Trigger key) as a trigger source would. Each step prints one line "name value...":
//   initialize, settings (the first failing setting's index and code, or "0"), timings (exposure,
//   accumulate and kinetic cycle in seconds), start, before-trigger (images before any trigger),
//   trigger (its number and seconds since the start, as it is fired),
//   image (index, seconds since the start, wrong pixels, pixels), first-wrong (image, column, row,
//   value, reference of an image's first wrong pixel), status, abort, shutdown.
// Keys: read (4 image, 0 full vertical binning, 3 single track, 1 multi-track, 2 random tracks),
// hbin, vbin, left, right, bottom, top, centre, height (single track; the tracks' height in
// multi-track), tracks and offset (multi-track), track1 .. track8 ("first,last" rows of random
// tracks), mode (1 single scan, 2 accumulate, 3 kinetic series, 5 run
// till abort), accumulations, kinetics, exposure, trigger (0 internal, 1 external), images (how
// many to take before an abort in run till abort), ring ("t1,t2,..." seconds: the ring exposures,
// set last; the line "ring" then gives the adjusted times), triggers (fire this many external
// triggers at once after the before-trigger check instead of one per exposure as images come),
// crop ("height,width,vbin,hbin" for the isolated crop at the sensor's corner,
// "height,width,vbin,hbin,left,bottom" for one with a free corner; the crop's rectangle and binning
// then make the image, read out as image or full vertical binning), cropfvb (the height of the
// full-vertical-binning crop of the bottom rows).
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qpcam/qpcam.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
  int read = 4, hbin = 1, vbin = 1, left = 1, right = 1024, bottom = 1, top = 256, centre = 128, height = 1;
  int mode = 1, accumulations = 1, kinetics = 1, trigger = 0, images = 3;
  int tracks = 1, offset = 0, triggers = 0;
  std::vector<float> ring;
  std::vector<int> random;  // first and last row of each random track
  std::vector<int> crop;    // height, width, vbin, hbin and, for a free corner, left and bottom
  int cropFvb = 0;
  float exposure = 0.01f;
  int columns = 1024, rows = 256;  // the sensor, as GetDetector tells it
};

// One area of the read-out, rows and columns from 1, with its binning; the image holds the areas'
// binned rows one after another.
struct Area {
  int x1, x2, y1, y2, hbin, vbin;
  int width() const { return (x2 - x1 + 1) / hbin; }
  int height() const { return (y2 - y1 + 1) / vbin; }
};

struct Geometry {
  std::vector<Area> areas;
  int pixels() const {
    int n = 0;
    for (const Area &a : areas) n += a.width() * a.height();
    return n;
  }
};

// Multi-track's first track starts at bottom, each next one height + gap rows on.
Geometry GeometryOf(const Setup &s, int bottom, int gap) {
  Geometry g;
  if (s.crop.size() >= 4) {
    // The crop's rectangle is the sensor; full vertical binning sums its rows.
    const int left = s.crop.size() >= 6 ? s.crop[4] : 1, first = s.crop.size() >= 6 ? s.crop[5] : 1;
    const int height = s.crop[0], width = s.crop[1];
    g.areas.push_back({left, left + width - 1, first, first + height - 1, s.crop[3], s.read == 0 ? height : s.crop[2]});
    return g;
  }
  if (s.cropFvb > 0) {
    g.areas.push_back({1, s.columns, 1, s.cropFvb, 1, s.cropFvb});
    return g;
  }
  switch (s.read) {
    case 0:  // every row of a column summed into one
      g.areas.push_back({1, s.columns, 1, s.rows, s.hbin, s.rows});
      break;
    case 1:
      for (int t = 0; t < s.tracks; ++t) {
        const int first = bottom + t * (s.height + gap);
        g.areas.push_back({1, s.columns, first, first + s.height - 1, s.hbin, s.height});
      }
      break;
    case 2:
      for (size_t t = 0; t + 1 < s.random.size(); t += 2) {
        const int height = s.random[t + 1] - s.random[t] + 1;
        g.areas.push_back({1, s.columns, s.random[t], s.random[t + 1], s.hbin, height});
      }
      break;
    case 3: {  // the track's rows about its centre, summed into one
      const int first = s.centre - s.height / 2;
      g.areas.push_back({1, s.columns, first, first + s.height - 1, s.hbin, s.height});
      break;
    }
    default:
      g.areas.push_back({s.left, s.right, s.bottom, s.top, s.hbin, s.vbin});
  }
  return g;
}

// The test image: sensor pixel (x, y), both from 1, of exposure n reads (x + 2y + 5n) mod 1000 + 100;
// a binned pixel sums its block, which the head's 16-bit conversion saturates at 65,535, and an
// accumulated image sums its exposures.
int64_t Reference(const Area &g, int c, int r, int firstExposure, int exposures) {
  int64_t v = 0;
  for (int n = firstExposure; n < firstExposure + exposures; ++n) {
    int64_t block = 0;
    for (int dy = 0; dy < g.vbin; ++dy)
      for (int dx = 0; dx < g.hbin; ++dx) {
        const int64_t x = g.x1 + int64_t{c} * g.hbin + dx, y = g.y1 + int64_t{r} * g.vbin + dy;
        block += (x + 2 * y + 5 * int64_t{n}) % 1000 + 100;
      }
    v += block < 65535 ? block : 65535;
  }
  return v;
}

int Int(const std::map<std::string, std::string> &keys, const char *key, int fallback) {
  auto it = keys.find(key);
  return it == keys.end() ? fallback : std::atoi(it->second.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  void *sim = dlopen((std::string(argv[2]) + "/libqpcam-sim.so").c_str(), RTLD_NOW);
  auto set = sim ? reinterpret_cast<int (*)(int, const char *, int64_t)>(dlsym(sim, "qpcam_sim_set")) : nullptr;
  if (!set) return 3;
  std::map<std::string, std::string> keys;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) keys[arg.substr(0, equals)] = arg.substr(equals + 1);
  }
  Setup s;
  s.read = Int(keys, "read", s.read);
  s.hbin = Int(keys, "hbin", s.hbin);
  s.vbin = Int(keys, "vbin", s.vbin);
  s.left = Int(keys, "left", s.left);
  s.right = Int(keys, "right", s.right);
  s.bottom = Int(keys, "bottom", s.bottom);
  s.top = Int(keys, "top", s.top);
  s.centre = Int(keys, "centre", s.centre);
  s.height = Int(keys, "height", s.height);
  s.mode = Int(keys, "mode", s.mode);
  s.accumulations = Int(keys, "accumulations", s.accumulations);
  s.kinetics = Int(keys, "kinetics", s.kinetics);
  s.trigger = Int(keys, "trigger", s.trigger);
  s.images = Int(keys, "images", s.images);
  if (keys.count("exposure")) s.exposure = std::strtof(keys["exposure"].c_str(), nullptr);
  s.tracks = Int(keys, "tracks", s.tracks);
  s.offset = Int(keys, "offset", s.offset);
  s.triggers = Int(keys, "triggers", s.triggers);
  if (keys.count("ring"))
    for (const char *at = keys["ring"].c_str(); *at;) {
      char *end = nullptr;
      s.ring.push_back(std::strtof(at, &end));
      if (end == at) break;
      at = *end == ',' ? end + 1 : end;
    }
  for (int t = 1; t <= 8; ++t) {
    const auto it = keys.find("track" + std::to_string(t));
    if (it == keys.end()) break;
    const size_t comma = it->second.find(',');
    s.random.push_back(std::atoi(it->second.c_str()));
    s.random.push_back(comma == std::string::npos ? 0 : std::atoi(it->second.c_str() + comma + 1));
  }
  if (keys.count("crop")) {
    const std::string &text = keys["crop"];
    for (size_t at = 0; at <= text.size();) {
      const size_t comma = text.find(',', at);
      s.crop.push_back(std::atoi(text.c_str() + at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  s.cropFvb = Int(keys, "cropfvb", s.cropFvb);

  int32_t cameras = 0, handle = 0;
  GetAvailableCameras(&cameras);
  GetCameraHandle(0, &handle);
  SetCurrentCamera(handle);
  const uint32_t initialized = Initialize(argv[1]);
  std::printf("initialize %u\n", initialized);
  if (initialized != RC_SUCCESS) return 0;
  int32_t columns = 0, rows = 0;
  GetDetector(&columns, &rows);
  s.columns = columns;
  s.rows = rows;

  std::vector<uint32_t> settings = {SetReadMode(s.read)};
  // The crop serves only the read and acquisition modes it was made for: those come first.
  settings.push_back(SetAcquisitionMode(s.mode));
  const bool cropped = s.crop.size() >= 4 || s.cropFvb > 0;
  if (s.crop.size() >= 6)
    settings.push_back(SetIsolatedCropModeEx(1, s.crop[0], s.crop[1], s.crop[2], s.crop[3], s.crop[4], s.crop[5]));
  else if (s.crop.size() >= 4)
    settings.push_back(SetIsolatedCropMode(1, s.crop[0], s.crop[1], s.crop[2], s.crop[3]));
  if (s.cropFvb > 0) settings.push_back(SetCropMode(1, s.cropFvb, 0));
  if (s.read == 4 && !cropped) settings.push_back(SetImage(s.hbin, s.vbin, s.left, s.right, s.bottom, s.top));
  if (s.read == 0 && !cropped) settings.push_back(SetFVBHBin(s.hbin));
  if (s.read == 3) {
    settings.push_back(SetSingleTrack(s.centre, s.height));
    settings.push_back(SetSingleTrackHBin(s.hbin));
  }
  int32_t bottom = 0, gap = 0;
  if (s.read == 1) settings.push_back(SetMultiTrack(s.tracks, s.height, s.offset, &bottom, &gap));
  if (s.read == 2) settings.push_back(SetRandomTracks(static_cast<int32_t>(s.random.size() / 2), s.random.data()));
  settings.push_back(SetExposureTime(s.exposure));
  settings.push_back(SetTriggerMode(s.trigger));
  if (s.mode == 2 || s.mode == 3) settings.push_back(SetNumberAccumulations(s.accumulations));
  if (s.mode == 3) settings.push_back(SetNumberKinetics(s.kinetics));
  if (!s.ring.empty()) settings.push_back(SetRingExposureTimes(static_cast<int32_t>(s.ring.size()), s.ring.data()));
  std::string failed = "0";
  for (size_t i = 0; i < settings.size(); ++i)
    if (settings[i] != RC_SUCCESS && failed == "0") failed = std::to_string(i) + " " + std::to_string(settings[i]);
  std::printf("settings %s\n", failed.c_str());
  float exposure = 0, accumulate = 0, kinetic = 0;
  GetAcquisitionTimings(&exposure, &accumulate, &kinetic);
  std::printf("timings %.6f %.6f %.6f\n", exposure, accumulate, kinetic);
  if (!s.ring.empty()) {
    std::vector<float> adjusted(s.ring.size());
    const uint32_t got = GetAdjustedRingExposureTimes(static_cast<int32_t>(adjusted.size()), adjusted.data());
    std::printf("ring %u", got);
    for (float t : adjusted) std::printf(" %.6f", t);
    std::printf("\n");
  }

  const Geometry g = GeometryOf(s, bottom, gap);
  const int pixels = g.pixels();
  const int expected = s.mode == 3 ? s.kinetics : s.mode == 5 ? s.images : 1;
  const int perImage = s.mode == 2 || s.mode == 3 ? s.accumulations : 1;
  std::vector<int32_t> image(static_cast<size_t>(pixels));

  const uint32_t started = StartAcquisition();
  const auto start = Clock::now();
  std::printf("start %u\n", started);
  std::fflush(stdout);
  if (started != RC_SUCCESS) {
    std::printf("shutdown %u\n", ShutDown());
    return 0;
  }
  if (s.trigger == 1) {
    // Nothing may arrive before the first trigger.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int32_t before = 0;
    GetTotalNumberImagesAcquired(&before);
    std::printf("before-trigger %d\n", before);
  }
  int fired = 0;
  if (s.trigger == 1 && s.triggers > 0) {
    set(0, "Trigger", s.triggers);
    fired = s.triggers;
    for (int i = 1; i <= fired; ++i)
      std::printf("trigger %d %.6f\n", i, std::chrono::duration<double>(Clock::now() - start).count());
  }
  int taken = 0, quiet = 0;
  while (taken < expected && quiet < 20) {
    // One trigger per exposure the next image needs, each once the one before has been taken.
    if (s.trigger == 1 && fired < (taken + 1) * perImage) {
      set(0, "Trigger", 1);
      ++fired;
      std::printf("trigger %d %.6f\n", fired, std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (WaitForAcquisitionTimeOut(500) != RC_SUCCESS) {
      ++quiet;
      continue;
    }
    for (;;) {
      const uint32_t r = GetOldestImage(image.data(), static_cast<uint32_t>(pixels));
      if (r != RC_SUCCESS) break;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      ++taken;
      const int first = (taken - 1) * perImage + 1;
      long wrong = 0;
      size_t at = 0;
      int row = 0;
      for (const Area &a : g.areas)
        for (int r2 = 0; r2 < a.height(); ++r2, ++row)
          for (int c = 0; c < a.width(); ++c, ++at) {
            const int64_t want = Reference(a, c, r2, first, perImage);
            const int32_t got = image[at];
            // The first wrong pixel of an image, for whoever reads the failure.
            if (got != want && wrong++ == 0)
              std::printf("first-wrong %d %d %d %d %lld\n", taken, c, row, got, static_cast<long long>(want));
          }
      std::printf("image %d %.6f %ld %d\n", taken, seconds, wrong, pixels);
      std::fflush(stdout);
      if (taken == expected) break;
    }
  }
  if (s.mode == 5) std::printf("abort %u\n", AbortAcquisition());
  int32_t status = 0;
  uint32_t statusRet = RC_SUCCESS;
  for (int poll = 0; poll < 200; ++poll) {
    statusRet = GetStatus(&status);
    if (statusRet != RC_SUCCESS || status != static_cast<int32_t>(RC_ACQUIRING)) break;
    WaitForAcquisitionTimeOut(10);
  }
  std::printf("status %u %d\n", statusRet, status);
  if (status == static_cast<int32_t>(RC_ACQUIRING)) AbortAcquisition();
  std::printf("shutdown %u\n", ShutDown());
  std::fflush(stdout);
  return 0;
}
