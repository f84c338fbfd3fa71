// Initialize's default read-out: port mode 1, the full image in it, then port mode 0, on the head
// whose sensor-port setter takes port mode 1; nothing on the others.
#include <gtest/gtest.h>

#include <vector>

#include "api/setting_fixture.h"
#include "core/lifecycle.h"

namespace qpcam {
namespace {

std::vector<uint32_t> g_modes;
uint32_t g_answer = RC_SUCCESS;

// The sensor-port setter as its export would act: the mode is stored when it is taken.
uint32_t SetPortMode(uint32_t mode) {
  g_modes.push_back(mode);
  if (g_answer == RC_SUCCESS) CameraTable().CameraStates[CurrentCamera()]->SensorPortMode = mode;
  return g_answer;
}

TEST(DefaultReadout, InitializeSetsTheFullImageInPortModeOne) {
  const LifecycleSeams saved = CameraLifecycleSeams();
  CameraLifecycleSeams().setSensorPortMode = &SetPortMode;
  struct Case {
    const char *name;
    test::DemoHead head;
    uint32_t answer;
    std::vector<uint32_t> modes;
    uint32_t fullImageFlag;
  };
  const Case cases[] = {
      {"a head with sensor ports", {"ports22", {{"ProductID", "22"}}, {}}, RC_SUCCESS, {1, 0}, 0},
      {"a head without", test::TumaUsbHead(), RC_NOT_SUPPORTED, {1}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_modes.clear();
    g_answer = c.answer;
    test::DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(g_modes, c.modes);
    EXPECT_EQ(camera.state().FullImageFlag, c.fullImageFlag);
    if (c.answer == RC_SUCCESS) {
      // Set in port mode 1: the all-ports image area holds the whole sensor in single bins.
      const MicroImageArea &area = camera.controller().imageAreas[1];
      EXPECT_EQ(area.hend, 1024u);
      EXPECT_EQ(area.vend, 256u);
      EXPECT_EQ(area.hbin, 1u);
      EXPECT_EQ(camera.state().SensorPortMode, 0u);
    }
  }
  CameraLifecycleSeams() = saved;
}

}  // namespace
}  // namespace qpcam
