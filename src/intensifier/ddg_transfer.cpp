/*
 * Sends the command text of a camera's generator to the head through a TUSBDravoDDGCommInterface.
 * The full upload prepares a text together with a pending copy of the settings and commits that
 * copy only after the send succeeded. The two smaller transfers, for the next image's step lines
 * and for new timing in a running series, take the camera's lock, have the generator write a short
 * text and reset the link afterwards. Two predicates tell from the camera state which of these
 * transfers a series takes.
 */
#include "intensifier/ddg_transfer.h"

#include <cinttypes>

#include "controller/micro.h"
#include "core/camera_state.h"
#include "core/camera_table.h"
#include "core/config_file.h"
#include "core/log.h"
#include "core/nivra_observer.h"
#include "intensifier/ddg_control_interface.h"
#include "intensifier/usb_dravo_ddg_comm_interface.h"
#include "intensifier/usb_dravo_ddg_control_interface.h"
#include "qpcam/qpcam.h"

namespace qpcam::intensifier {

namespace {

constexpr size_t kTextBufferSize = 1u << 20;  // what the preparation's text may hold, terminator included

// Null for a camera without an interface and also for one whose interface is of another class,
// since dynamic_cast answers null to both.
THighlandT564CommandGenerator *GeneratorOf(uint32_t cameraIndex) {
  auto *usb = dynamic_cast<TUSBDravoDDGControlInterface *>(DDGInterfaceAt(cameraIndex));
  return usb ? &usb->generator() : nullptr;
}

bool DebugSwitch() {
  TSystemSwitches switches;
  switches.iniPath = DetectorIniPath;
  ReadSystemSwitches(switches);
  return switches.Debug != 0;
}

// With "Debug" set: names the command of a refused line that the head reports.
void ReportRefusedCommand(void *link, const char *line, TDDGSendContext &, bool failed) {
  if (!failed) return;
  uint32_t index = 0;
  // Commands are counted from 1, so 0 can stand for an unknown position and makes the whole line
  // appear in the log.
  if (static_cast<TUSBDravoDDGCommInterface *>(link)->ReadDDGErrorIndex(&index) != 0) index = 0;
  std::string command;
  uint32_t current = 1;
  // Each semicolon moves on to the next command. With the line "AD 5n;AW 2n;" and index 2, the
  // first semicolon raises current to 2 and "AW 2n" is collected. The carriage return ends the
  // scan.
  for (const char *p = line; *p && *p != '\r'; ++p) {
    if (*p == ';') {
      ++current;
      continue;
    }
    if (current == index) command += *p;
  }
  LOG_ERROR("DDG Communication Error: %s\n", index ? command.c_str() : line);
}

}  // namespace

uint32_t ShowDDGCommands(uint32_t cameraIndex, uint32_t mode, std::string &text) {
  THighlandT564CommandGenerator *generator = GeneratorOf(cameraIndex);
  if (!generator) return RC_NOT_SUPPORTED;
  // The pending copy is dropped without a Commit, so a text that was only shown does not count as
  // sent and the next upload still writes its differences.
  THighlandT564CommandGenerator::TPending unused;
  generator->PrepareSettingsCommands(text, TT564TextOptions::FromMode(mode), unused);
  return RC_SUCCESS;
}

// Without a generator the text stays empty, yet the send and the link reset still run and decide
// the answer.
uint32_t UploadDDGCommands(uint32_t cameraIndex, Micro &controller, void *progress, void *context, uint32_t mode) {
  THighlandT564CommandGenerator *generator = GeneratorOf(cameraIndex);
  std::string text;
  THighlandT564CommandGenerator::TPending pending;
  if (generator) generator->PrepareSettingsCommands(text, TT564TextOptions::FromMode(mode), pending);
  // One place is kept for the terminator, so a text of 1048576 characters or more is cut to
  // 1048575.
  if (text.size() >= kTextBufferSize) text.resize(kTextBufferSize - 1);

  const bool debug = DebugSwitch();
  TUSBDravoDDGCommInterface link(controller, !debug);
  TDDGSendContext send;
  send.Comm = &link;
  if (debug) {
    send.LineCallback = &ReportRefusedCommand;
    // The callback gets the link as its context because it has to ask the head, over the same
    // link, which command was refused.
    send.CallbackContext = &link;
  }
  NivraUtility::TSDKNivraProgress host(reinterpret_cast<NivraUtility::TNivraProgressFunction>(progress), context);
  const uint32_t sent = SendDDGCommands(send, text.c_str(), progress ? &host : nullptr);
  // The reset comes before the result is looked at, so it happens after a failed send as well.
  link.Reset();
  if (sent != 0) {
    LOG_ERROR("The delay generator's commands did not reach camera %u (%u); answered %u", cameraIndex, sent,
              static_cast<unsigned>(RC_DDG_DOWNLOAD_ERROR));
    return RC_DDG_DOWNLOAD_ERROR;
  }
  // Committing only here keeps the snapshot at the last text that went out whole. After a failure
  // the next preparation compares with that older state and writes the differences again.
  if (generator) generator->Commit(pending);
  return RC_SUCCESS;
}

bool IsDDGUpdateRequired(int32_t cameraIndex) {
  if (cameraIndex < 0 || static_cast<uint32_t>(cameraIndex) >= MaxCameras) return false;
  const TCameraState *s = CameraTable().CameraStates[cameraIndex];
  if (!s) return false;
  // Trigger mode 1 with acquisition mode 3 and at least two images is the kind of series that
  // TakesTimingUpdate tests for too. The two functions part on the steps: this one wants an active
  // step with IOCMode 1, the other wants both steps off.
  if (s->TriggerMode != 1 || s->KeepCleanMode != 0 || s->AcquisitionMode != 3 || s->NumberKinetics < 2) return false;
  const TDDGSettings &d = s->DDGSettings;
  NivraUtility::TAutoNivraCriticalSection lock(d.Lock.Section);
  return d.IOCEnabled && d.IOCMode == 1 && (d.GateDelayStep.IsActive() || d.GateWidthStep.IsActive());
}

uint32_t UpdateDDGCommands(int32_t cameraIndex, uint32_t entry) {
  if (cameraIndex < 0 || static_cast<uint32_t>(cameraIndex) >= MaxCameras) return 1;
  TCameraTable &t = CameraTable();
  // One hold of the camera's lock covers the lookups, the writing of the lines and the send.
  NivraUtility::TAutoNivraCriticalSection lock(t.CameraLocks[cameraIndex]);
  IDDGControlInterface *ddg = t.DDGInterfaces[cameraIndex];
  ICommandGenerator *generator = ddg ? ddg->GetCommandGenerator() : nullptr;
  Micro *controller = t.Controllers[cameraIndex];
  if (!generator || !controller) return 1;
  std::string text;
  // The delay line and the width line are appended to the same text and go out in one send. The
  // answer of the delay call alone decides whether anything is sent.
  const uint32_t result = generator->WriteGateDelayStepCommand(text, entry);
  generator->WriteGateWidthStepCommand(text, entry);
  if (result == 0) {
    TUSBDravoDDGCommInterface link(*controller, true);
    TDDGSendContext send;
    send.Comm = &link;
    SendDDGCommands(send, text.c_str(), nullptr);
    link.Reset();
  }
  return result;
}

bool TakesTimingUpdate(uint32_t cameraIndex) {
  if (cameraIndex >= MaxCameras) return false;
  const TCameraState *s = CameraTable().CameraStates[cameraIndex];
  if (!s) return false;
  if (s->TriggerMode != 1 || s->KeepCleanMode != 0 || s->AcquisitionMode != 3 || s->NumberKinetics < 2) return false;
  const TDDGSettings &d = s->DDGSettings;
  NivraUtility::TAutoNivraCriticalSection lock(d.Lock.Section);
  return d.GateDelayStep.Kind == TDDGStepSequence::kOff && d.GateWidthStep.Kind == TDDGStepSequence::kOff;
}

uint32_t SendTimingUpdate(uint32_t cameraIndex) {
  if (cameraIndex >= MaxCameras) return RC_NOT_SUPPORTED;
  TCameraTable &t = CameraTable();
  NivraUtility::TAutoNivraCriticalSection lock(t.CameraLocks[cameraIndex]);
  IDDGControlInterface *ddg = t.DDGInterfaces[cameraIndex];
  ICommandGenerator *generator = ddg ? ddg->GetCommandGenerator() : nullptr;
  Micro *controller = t.Controllers[cameraIndex];
  if (!generator || !controller) return RC_NOT_SUPPORTED;
  std::string text;
  generator->WriteUpdateCommands(text);
  TUSBDravoDDGCommInterface link(*controller, true);
  TDDGSendContext send;
  send.Comm = &link;
  // The other senders here leave these three options at the defaults of TDDGSendContext.
  send.MaxLineLength = 60;
  send.ReplaceControlChars = 1;
  send.StopOnError = 0;
  // The text is empty when the gate mode is not the delay generator's. Nothing is sent then, but
  // the link is still reset and a failed reset still counts as an error.
  const uint32_t sent = text.empty() ? 0 : SendDDGCommands(send, text.c_str(), nullptr);
  const uint32_t reset = link.Reset();
  if (sent != 0 || reset != 0) {
    LOG_ERROR("The timing update did not reach camera %u (send %u, reset %u)", cameraIndex, sent, reset);
    return RC_DDG_DOWNLOAD_ERROR;
  }
  return RC_SUCCESS;
}

}  // namespace qpcam::intensifier
