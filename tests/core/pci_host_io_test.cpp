// The host-event, port and shutter exports on a simulated PCI card that a non-demo Initialize set
// up: the I/O controls and commands the card received (0x222300, 0x222318, 0x22231C; commands 11,
// 12 and 22) and what each export answers there.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <string>

#include "blackbox/host_fixture.h"
#include "controller/micro.h"
#include "core/attach.h"
#include "core/camera_table.h"
#include "core/guards.h"
#include "core/lifecycle.h"
#include "qpcam/qpcam.h"
#include "transport/driver_event_record.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;

// One camera goes through the whole sequence, and later steps build on the state left by earlier
// ones. Each export is checked twice where possible: by its answer, and by the value the simulated
// card recorded. Values are planted on the card with set before an export that reads them.
TEST(PciHostIO, EventsPortsAndShuttersReachTheCard) {
  if (!InitSemaphore()) InitSdkOnAttach();
  testing::TickingClock clock;
  platform::ScopedClock scoped(&clock);
  {
    // The inner block ends the simulator while the ticking clock is still installed.
    PciSimulator sim(CardSection(1, "BoardType = 1\n"), 1);
    testing::PciSimControl &card = sim.control();
    const std::string dir = blackbox::ConfigFolder("pci_io", {{"DemoMode", "0"}, {"MeMeMe", "1"}}, {});
    RefreshSystemCounts();
    int32_t handle = -1;
    ASSERT_EQ(GetCameraHandle(0, &handle), RC_SUCCESS);
    ASSERT_EQ(SetCurrentCamera(handle), RC_SUCCESS);
    ASSERT_EQ(Initialize(dir.c_str()), RC_SUCCESS);
    // The descriptor's number itself, cast to a pointer, serves as the host's handle, so the
    // card's record can be compared with fd directly.
    const int fd = eventfd(0, EFD_NONBLOCK);
    void *h = reinterpret_cast<void *>(static_cast<intptr_t>(fd));

    EXPECT_EQ(card.get(0, "StatusEnable"), 3) << "Initialize switched on both kinds the newer card has";
    EXPECT_EQ(SetUserEvent(h), RC_SUCCESS);
    EXPECT_EQ(card.get(0, "UserEvent"), fd) << "0x222300 carries the handle";
    EXPECT_EQ(SetCameraStatusEnable(3), RC_SUCCESS) << "the newer card takes both bits";
    EXPECT_EQ(card.get(0, "StatusEnable"), 3) << "0x22231C carries the mask";
    ASSERT_EQ(card.set(0, "CameraEvent", 5), 0);
    // 41 and 42 are arbitrary marks: finding them unchanged after the call shows that the counters
    // were not written.
    uint32_t status = 0, sox = 41, eox = 42;
    EXPECT_EQ(GetCameraEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 5u) << "the second word of 0x222318";
    EXPECT_EQ(GetCameraEventCount(&sox, &eox), RC_SUCCESS);
    EXPECT_EQ(sox, 41u) << "a card keeps no counters";
    EXPECT_EQ(eox, 42u);
    // The status still holds 5 from the earlier call, so the 0 below must have been written by
    // this export.
    EXPECT_EQ(GetESDEventStatus(&status), RC_SUCCESS);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(SetDriverEvent(h), RC_SUCCESS);
    EXPECT_EQ(CameraTable().HostDriverEvents[0].load(), h);
    EXPECT_EQ(SetAcqStatusEvent(h), RC_SUCCESS) << "the newer card reports camera status";
    EXPECT_EQ(SetESDEvent(h), RC_NOT_AVAILABLE);
    EXPECT_EQ(SetPhosphorEvent(h), RC_NOT_AVAILABLE);

    EXPECT_EQ(OutAuxPort(2, 1), RC_SUCCESS);
    EXPECT_EQ(card.get(0, "AuxOut2"), 1);
    EXPECT_EQ(OutAuxPort(3, 7), RC_SUCCESS);
    EXPECT_EQ(card.get(0, "AuxOut3"), 1) << "any non-zero state is 1";
    // An input level comes back as the card gives it, 0x5A, and is not reduced to 1 as an output
    // state is.
    ASSERT_EQ(card.set(0, "AuxIn1", 0x5A), 0);
    int32_t level = 0;
    EXPECT_EQ(InAuxPort(1, &level), RC_SUCCESS);
    EXPECT_EQ(level, 0x5A);
    EXPECT_EQ(SetFPDP(1), RC_SUCCESS);
    // 131 and 130 differ only in the lowest bit, which carries the on or off state.
    EXPECT_EQ(card.get(0, "AuxOut7"), 131);
    EXPECT_EQ(SetFPDP(0), RC_SUCCESS);
    EXPECT_EQ(card.get(0, "AuxOut7"), 130);

    // The two times change places on the way: the third argument, 50, arrives as the card's last
    // word and the fourth, 60, as its middle one. The first word is 7 | 8 = 15.
    EXPECT_EQ(SetShutters(1, 1, 50, 60, 0, 1), RC_SUCCESS);
    EXPECT_EQ(card.get(0, "Shutter0"), 7 | 8) << "mode 1 (code 2), opened by a high level";
    EXPECT_EQ(card.get(0, "Shutter1"), 60) << "the opening time";
    EXPECT_EQ(card.get(0, "Shutter2"), 50) << "the closing time";
    // The count is taken after the first call and compared with itself, so commands sent earlier,
    // by Initialize for instance, do not matter.
    const int64_t commands = card.get(0, "Opcode22");
    EXPECT_EQ(SetShutters(1, 1, 50, 60, 0, 1), RC_SUCCESS);
    EXPECT_EQ(card.get(0, "Opcode22"), commands) << "the same settings are not sent again";

    // Starts at 3 to show that the refused call still sets the number to 0.
    int32_t lines = 3;
    EXPECT_EQ(GetNumberIO(&lines), RC_NOT_SUPPORTED);
    EXPECT_EQ(lines, 0);
    // Shut down before the descriptor is closed, so the camera never holds a handle whose number
    // the system may already have given away again.
    EXPECT_EQ(ShutDown(), RC_SUCCESS);
    close(fd);
  }
}

}  // namespace
}  // namespace qpcam
