// One host process that drives a simulated PCI card, lets it go and then runs the demo camera:
// nothing the card's session left behind stops the demo camera's Initialize.
#include <gtest/gtest.h>

#include "api/setting_fixture.h"
#include "api/simulated_pci_camera.h"

namespace qpcam {
namespace {

TEST(DemoAfterACard, TheDemoCameraInitialisesAfterTheCardIsGone) {
  {
    test::SimulatedPciCamera card;
    ASSERT_EQ(card.result(), RC_SUCCESS);
  }
  test::DemoCamera camera(test::TumaUsbHead());
  EXPECT_EQ(camera.result(), RC_SUCCESS);
}

}  // namespace
}  // namespace qpcam
