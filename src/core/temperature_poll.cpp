/*
 * Takes one sensor reading and carries it through two stages. On a TumaHead camera the first stage
 * decides whether the set point is due to be sent again, and raises the changed flag once the
 * reading is within tolerance. The second stage runs only with that flag set; it turns the run of
 * polls within tolerance, kept in StableCounts between calls, into the controller's temperature
 * status and the host event.
 */
#include "core/temperature_poll.h"

#include <cmath>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/camera_type_record.h"
#include "core/config_file.h"
#include "core/host_notification.h"
#include "core/temperature_control.h"
#include "qpcam/qpcam.h"

namespace qpcam {

namespace {

constexpr uint32_t kPollSeconds = 5;
constexpr int32_t kStablePolls = 24;
constexpr int32_t kStablePollsType7 = 2;
constexpr uint32_t kDebugFineTolerance = 16;

}  // namespace

double TemperatureTolerance(const Micro &controller) {
  TSystemSwitches switches;
  switches.iniPath = DetectorIniPath;
  ReadSystemSwitches(switches);
  if (switches.Debug & kDebugFineTolerance) return 0.0001;
  return controller.IsNotMonoHead() ? 2.5 : 1.5;
}

void PollTemperature(uint32_t c) {
  if (c >= MaxCameras) return;
  TCameraTable &table = CameraTable();
  Micro *controller = table.Controllers[c];
  TCameraState *state = table.CameraStates[c];
  if (!controller || !state || !controller->fpgaHead || table.CameraStatus[c].load() != kCameraIdle) return;
  Micro &m = *controller;
  const bool on = table.CoolingRecords[c].CoolerOn == 1;
  const int32_t target = on ? state->TemperatureSetPoint : cooling::kCoolerOffTemperature;
  float reading = static_cast<float>(cooling::kCoolerOffTemperature);
  m.GetTemperature(reading);
  // A cooler that is off is followed only while the sensor is still below the point where its
  // ramp ends.
  if (!on && !(reading < static_cast<float>(state->TemperatureShutdown + state->TemperatureRate))) return;

  const double tolerance = TemperatureTolerance(m);
  // MONO heads compare each reading with the previous poll's instead of the target.
  const bool mono = !m.IsNotMonoHead();
  const auto difference = [&] {
    const double base = mono ? static_cast<double>(table.PreviousSensorTemperatures[c].load()) : target;
    return std::fabs(static_cast<double>(reading) - base);
  };

  if (state->TumaHead) {
    const double d = difference();
    if (mono) table.PreviousSensorTemperatures[c] = reading;
    bool resend = false;
    if (d < tolerance) {
      table.TemperatureChangedFlags[c] = 1;
      resend = true;
    } else if (table.SetPointRecheckCounters[c].load() < static_cast<uint32_t>(state->TemperatureRatePeriod) / kPollSeconds) {
      // The integer division sets the spacing of the sends: a TemperatureRatePeriod of 20 gives 20
      // / 5 = 4, so four polls out of tolerance only count up, and the fifth re-sends and clears
      // the counter.
      ++table.SetPointRecheckCounters[c];
    } else {
      resend = true;
    }
    if (resend) {
      // With rate control each send moves the cooler's set value one step toward the target.
      if (state->TemperatureRateControl) {
        m.SetTemperature(target);
        m.ClampEMGainToRange(*state);
      }
      table.SetPointRecheckCounters[c] = 0;
    }
  }

  if (!table.TemperatureChangedFlags[c].load()) return;
  const TCameraTypeRecord *type = table.CameraTypeRecords[c];
  const int32_t n = (type && type->CameraTypeCode == 7) ? kStablePollsType7 : kStablePolls;
  // Drift outlasts both of the plainer states: in this function only a full stability count
  // replaces it.
  if (m.temperatureStatus != RC_TEMP_DRIFT) m.temperatureStatus = RC_TEMP_NOT_REACHED;
  std::atomic<int32_t> &count = table.StableCounts[c];
  if (difference() < tolerance) {
    if (m.temperatureStatus != RC_TEMP_DRIFT) m.temperatureStatus = RC_TEMP_NOT_STABILIZED;
    if (count.load() < n) {
      // With n = 24 the 24th poll in a row within tolerance sets the status and signals once; the
      // count then rests at n, which marks the sensor as stable for the polls that follow.
      if (++count == n) {
        m.temperatureStatus = RC_TEMP_STABILIZED;
        events::SignalTemperatureChange(c);
      }
    } else if (count.load() == n) {
      // Needed on each later poll, because the status has just been put back to not stabilized
      // above.
      m.temperatureStatus = RC_TEMP_STABILIZED;
    }
  } else {
    if (count.load() == n) {
      m.temperatureStatus = RC_TEMP_DRIFT;
      events::SignalTemperatureChange(c);
    }
    count = 0;
  }
}

}  // namespace qpcam
