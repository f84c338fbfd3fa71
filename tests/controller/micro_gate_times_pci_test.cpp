// The gate-time writer over a simulated PCI card, whose head takes the writes as commands 27: a
// register whose writes fail ends the writer at its second select, as on a USB head.
#include <gtest/gtest.h>

#include "controller/micro.h"
#include "transport/pci_sim_fixture.h"

namespace qpcam {
namespace {

using testing::CardSection;
using testing::PciSimulator;

TEST(MicroGateTimesPci, ASecondSelectTheHeadRefusesEndsTheWriter) {
  for (const char *keys : {"FailRegister = 1\n", ""}) {
    SCOPED_TRACE(keys);
    testing::TickingClock clock;
    platform::ScopedClock scoped(&clock);
    PciSimulator sim(CardSection(1, keys), 1);
    std::unique_ptr<Micro> micro = testing::PciController(0, "");
    ASSERT_EQ(micro->device()->OpenDriver(), RC_SUCCESS);
    ASSERT_EQ(micro->InitialiseDevice(0), RC_SUCCESS);
    micro->fpgaGateControl = 1;
    const uint32_t status = micro->SetFPGAGateTimes(10.0, 100.0, 50.0, 0);
    if (*keys) {
      EXPECT_EQ(status, RC_I2C_TRANSFER_ERROR);
    } else {
      EXPECT_EQ(status, RC_SUCCESS);
    }
  }
}

}  // namespace
}  // namespace qpcam
