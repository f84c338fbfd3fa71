// The delay generator inside a simulated ProductID 15 head, driven through the C interface: the
// text kvsys_WriteDDGCommands shows, the lines the head receives when the camera is prepared, the
// link's faults, the per-image exports' refusals and the interface slot's life.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/host_usb_head.h"
#include "core/camera_table.h"
#include "intensifier/ddg_control_interface.h"
#include "platform/clock.h"

namespace qpcam {
namespace {

using testing::SimControl;

testing::HostUsbHeadOptions CommandTextHead(const std::string &simKeys = "") {
  return testing::HostUsbHeadOptions{15, simKeys, {}, "", "[USBDravo]\nDDGType = 1\n"};
}

std::string Shown(uint32_t mode, uint32_t length = 4096) {
  std::string buffer(length, '\x7f');
  EXPECT_EQ(kvsys_WriteDDGCommands(buffer.data(), length, mode), RC_SUCCESS);
  return buffer.c_str();
}

// A compact one-line text as the link carries it: no ';' after the last command, a carriage return.
std::string AsLine(std::string text) {
  if (!text.empty() && text.back() == ';') text.pop_back();
  return text + "\r";
}

TEST(DelayGeneratorExports, TheHeadGetsTheTextTheHostIsShown) {
  testing::HostUsbHead head(CommandTextHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  SimControl &sim = SimControl::Get();
  // Initialize prepared the intensifier: the head had its initialisation and every section.
  const auto first = sim.DdgLines(0);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0].first, "AS ON;AS PO;TD 0;TR SY;AU 0;IN ;SH 0\r");
  EXPECT_EQ(first[0].second, 7u);
  EXPECT_EQ(first[1].first, "TR OF;FE ;AD 0s;AW 0s;BS OF;CS OF;DS OF;TC OFF;IN ;FR OF\r");
  EXPECT_EQ(first[1].second, 10u);
  EXPECT_GE(sim.get(0, "DdgResets"), 1);

  // Showing the text twice changes nothing; the next preparation sends what was shown.
  const std::string shown = Shown(0);
  EXPECT_EQ(shown, "TR OF;FE ;TC OFF;IN ;TR TE;TL 1.000;TR SY;");
  EXPECT_EQ(Shown(0), shown);
  EXPECT_EQ(Shown(1).substr(0, 9), "TR\tOF;\nFE") << "formatted";
  const size_t before = sim.DdgLines(0).size();
  ASSERT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS) << head.log();
  const auto lines = sim.DdgLines(0);
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back().first, AsLine(shown));
  EXPECT_EQ(lines.back().second, 7u);

  // A changed gate goes out once.
  ASSERT_EQ(SetDDGGateTime(1000000, 2500), RC_SUCCESS);
  EXPECT_EQ(Shown(0), "TR OF;FE ;AD 1u;AW 2.5n;TC OFF;IN ;TR TE;TL 1.000;TR SY;");
  ASSERT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS);
  EXPECT_EQ(sim.DdgLines(0).back().first, "TR OF;FE ;AD 1u;AW 2.5n;TC OFF;IN ;TR TE;TL 1.000;TR SY\r");
  EXPECT_EQ(Shown(0), shown);

  // The buffer's refusals and its length.
  char small[8];
  EXPECT_EQ(kvsys_WriteDDGCommands(nullptr, 8, 0), RC_P1_INVALID);
  EXPECT_EQ(kvsys_WriteDDGCommands(small, 0, 0), RC_P2_INVALID);
  EXPECT_EQ(Shown(0, 1), "");
  EXPECT_EQ(Shown(0, 8), "TR OF;F");

  // The per-image exports: nothing is due outside a stepped externally triggered series.
  EXPECT_EQ(kvsys_IsDDGUpdateRequired(static_cast<int32_t>(CurrentCamera())), 0u);
  EXPECT_EQ(kvsys_IsDDGUpdateRequired(-1), 0u);
  EXPECT_EQ(kvsys_IsDDGUpdateRequired(8), 0u);
  EXPECT_EQ(kvsys_UpdateDDGCommands(-1, 1), 1u) << "an invalid camera gets no update";
  EXPECT_EQ(kvsys_UpdateDDGCommands(3, 1), 1u) << "a camera without a generator gets none";
  const size_t now = sim.DdgLines(0).size();
  EXPECT_EQ(kvsys_UpdateDDGCommands(static_cast<int32_t>(CurrentCamera()), 1), 0u);
  EXPECT_EQ(sim.DdgLines(0).size(), now) << "no per-image lines: nothing sent";
}

TEST(DelayGeneratorExports, ARefusedOrLostLineFailsThePreparationAndKeepsTheChangesForTheNext) {
  platform::VirtualClock clock;  // the link's 10 s wait for a line that never ends
  const struct {
    const char *name;
    const char *key;
  } faults[] = {
      {"the generator refuses the line", "DdgFailLine"},
      {"the line never ends", "DdgHangLine"},
      {"the transfer fails", "FailRegister"},
  };
  for (const auto &f : faults) {
    SCOPED_TRACE(f.name);
    testing::HostUsbHead head(CommandTextHead());
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    SimControl &sim = SimControl::Get();
    ASSERT_EQ(SetDDGGateTime(2000000, 5000), RC_SUCCESS);
    const int64_t resets = sim.get(0, "DdgResets");
    const int64_t next = static_cast<int64_t>(sim.DdgLines(0).size()) + 1;
    ASSERT_EQ(sim.set(0, f.key, std::string(f.key) == "FailRegister" ? 220 : next), 0);
    {
      platform::ScopedClock virtualTime(&clock);
      EXPECT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_DDG_DOWNLOAD_ERROR);
    }
    EXPECT_EQ(sim.get(0, "DdgResets"), resets + 1) << "the link is reset after a failed text too";
    EXPECT_NE(Shown(0).find("AD 2u;AW 5n;"), std::string::npos) << "what did not arrive is still to send";
    ASSERT_EQ(sim.set(0, f.key, std::string(f.key) == "FailRegister" ? -1 : 0), 0);
    ASSERT_EQ(kvsys_PrepareDravo(nullptr, nullptr, 0), RC_SUCCESS);
    EXPECT_EQ(Shown(0).find("AD "), std::string::npos);
  }
}

TEST(DelayGeneratorExports, TheInterfaceSlotLivesFromInitializeToShutDown) {
  uint32_t index = 0;
  {
    testing::HostUsbHead head(CommandTextHead());
    ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
    index = CurrentCamera();
    ASSERT_NE(CameraTable().DDGInterfaces[index], nullptr);
    ASSERT_NE(CameraTable().DDGInterfaces[index]->GetCommandGenerator(), nullptr);
    uint32_t outputs = 0;
    EXPECT_EQ(CameraTable().DDGInterfaces[index]->GetNumberExternalOutputs(&outputs), RC_SUCCESS);
    EXPECT_EQ(outputs, 3u);
  }
  EXPECT_EQ(CameraTable().DDGInterfaces[index], nullptr);
  {
    testing::HostUsbHead plain(testing::HostUsbHeadOptions{5, "", {}, "", ""});
    ASSERT_EQ(plain.result(), RC_SUCCESS) << plain.log();
    EXPECT_EQ(CameraTable().DDGInterfaces[CurrentCamera()], nullptr);
    char buffer[16];
    EXPECT_EQ(kvsys_WriteDDGCommands(buffer, sizeof buffer, 0), RC_NOT_SUPPORTED);
  }
}

TEST(DelayGeneratorExports, TheAddressIsOnlyAChangeAndTheTriggerModeIsForwarded) {
  EXPECT_EQ(SetDDGAddress(0x10, 0x20, 0x30, 0x40, 0x50), RC_SUCCESS) << "also without a camera";
  testing::HostUsbHead head(CommandTextHead());
  ASSERT_EQ(head.result(), RC_SUCCESS) << head.log();
  ASSERT_EQ(PrepareAcquisition(), RC_SUCCESS);
  ASSERT_EQ(CameraTable().SettingsChanged[CurrentCamera()].load(), 0);
  EXPECT_EQ(SetDDGAddress(1, 2, 3, 4, 5), RC_SUCCESS);
  EXPECT_EQ(CameraTable().SettingsChanged[CurrentCamera()].load(), 1);
  for (int32_t mode : {1, 0, 99, -1}) EXPECT_EQ(SetDDGTriggerMode(mode), SetTriggerMode(mode)) << mode;
}

}  // namespace
}  // namespace qpcam
