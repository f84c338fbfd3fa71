// Initialize's default read-out: a head with sensor ports has its full image set in port mode 1
// and starts in port mode 0 with its own image area; other heads keep theirs untouched.
#include <gtest/gtest.h>

#include "api/setting_fixture.h"

namespace qpcam {
namespace {

TEST(DefaultReadout, InitializeSetsTheFullImageInPortModeOne) {
  struct Case {
    const char *name;
    test::DemoHead head;
    bool ports;
  };
  const Case cases[] = {
      {"a head with sensor ports", {"ports22", {{"ProductID", "22"}}, {}}, true},
      {"a head without", test::TumaUsbHead(), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::DemoCamera camera(c.head);
    ASSERT_EQ(camera.result(), RC_SUCCESS);
    EXPECT_EQ(camera.state().SensorPortMode, 0u) << "the camera starts on one port";
    const MicroImageArea &allPorts = camera.controller().imageAreas[1];
    if (c.ports) {
      EXPECT_EQ(camera.state().FullImageFlag, 0u) << "the full image was set";
      // Set in port mode 1: the all-ports image area holds the whole sensor in single bins.
      EXPECT_EQ(allPorts.hend, 1024u);
      EXPECT_EQ(allPorts.vend, 256u);
      EXPECT_EQ(allPorts.hbin, 1u);
      EXPECT_EQ(allPorts.vbin, 1u);
      // Switching back to port mode 1 restores that area.
      ASSERT_EQ(SetSensorPortMode(1), RC_SUCCESS);
      EXPECT_EQ(camera.state().ImageHEnd, 1024u);
      EXPECT_EQ(camera.state().ImageVEnd, 256u);
    } else {
      EXPECT_EQ(camera.state().FullImageFlag, 1u) << "no full image was set";
      EXPECT_EQ(SetSensorPortMode(1), RC_NOT_SUPPORTED);
      EXPECT_EQ(camera.state().SensorPortMode, 0u);
    }
  }
}

}  // namespace
}  // namespace qpcam
