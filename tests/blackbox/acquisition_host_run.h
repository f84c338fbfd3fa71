// The acquisition host helper run from a black-box test: its settings go in as "key=value"
// arguments, its report lines come back as a HostRun.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "platform/child_process.h"

namespace blackbox {

struct Arrival {
  int index = 0;
  double seconds = 0;
  long wrong = 0;
  long pixels = 0;
  std::string firstWrong;  // column, row, value and reference of the first wrong pixel
};

struct HostRun {
  std::string initialize, settings, start, status, shutdown, abort;
  int beforeTrigger = -1;
  double exposure = 0, accumulate = 0, kinetic = 0;
  std::vector<Arrival> images;
  std::vector<double> triggers;  // seconds since the start at which each trigger was fired
  std::string ringStatus;        // GetAdjustedRingExposureTimes' code, then the adjusted times
  std::vector<double> ring;
  int exit = -1;
};

// Runs acquisition_host_helper on the head of the shipped simulator ini (extra: more keys of its
// camera section, hardware only) and gathers its lines.
inline HostRun RunHost(const std::string &dir, const std::vector<std::string> &keys, const std::string &extra = "") {
  const std::string ini = TempFolder() + "simulator.ini";
  // The head of the shipped simulator ini: its EEPROM holds the configuration's head section.
  std::ofstream(ini) << "[Simulator]\nCameras = 1\n[Camera1]\nTransport = USB\nProductID = 5\nBoot = FX2Camera\n"
                        "Serial = 12345\nHeadIni = " << dir << "/detector.ini\nNoise = 0\n" << extra;
  setenv("QPCAM_SIM_CONFIG", ini.c_str(), 1);
  std::vector<std::string> args = {dir, QPCAM_LIB_DIR};
  args.insert(args.end(), keys.begin(), keys.end());
  ChildProcess host;
  HostRun run;
  std::string pendingWrong;
  EXPECT_TRUE(host.Start("acquisition_host_helper", args));
  for (std::string line = host.ReadLine(60000); !line.empty(); line = host.ReadLine(60000)) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::istringstream values(rest);
    if (name == "initialize") run.initialize = rest;
    else if (name == "settings") run.settings = rest;
    else if (name == "timings") values >> run.exposure >> run.accumulate >> run.kinetic;
    else if (name == "start") run.start = rest;
    else if (name == "ring") {
      values >> run.ringStatus;
      for (double t = 0; values >> t;) run.ring.push_back(t);
    }
    else if (name == "before-trigger") values >> run.beforeTrigger;
    else if (name == "trigger") {
      int index = 0;
      double seconds = 0;
      values >> index >> seconds;
      run.triggers.push_back(seconds);
    }
    else if (name == "first-wrong") pendingWrong = rest;
    else if (name == "image") {
      Arrival a;
      values >> a.index >> a.seconds >> a.wrong >> a.pixels;
      a.firstWrong = pendingWrong;
      pendingWrong.clear();
      run.images.push_back(a);
    } else if (name == "status") run.status = rest;
    else if (name == "abort") run.abort = rest;
    else if (name == "shutdown") run.shutdown = rest;
  }
  run.exit = host.Wait(60000);
  return run;
}

}  // namespace blackbox
