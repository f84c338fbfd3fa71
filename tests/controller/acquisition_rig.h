// A controller over the PCI mailbox fake for the acquisition set-up and copy-out tests: the card
// answers every command at once and records it; the test chooses the device's buffer size,
// driver word and pointer-store support, and may make one opcode fail. Images reach the store as
// the device would deliver them: written into the ring's slots, then counted.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "answering_card.h"
#include "controller/micro.h"
#include "core/camera_state.h"
#include "datapath/acquisition_memory_store_manager.h"
#include "datapath/camera_data_stores.h"

namespace qpcam::testing {

class SetupCard : public AnsweringCard {
 public:
  uint32_t bufferMB = 0;  // 0: the frame memory's own size
  uint32_t driverWord = 0;
  bool pointerStoreFeature = true;
  uint32_t failOpcode = 0;  // answered with an error code
  uint32_t startResult = RC_SUCCESS;
  std::array<uint32_t, 8> acquisitionParameters = {};
  int starts = 0, aborts = 0;
  uint32_t bytesPerPixel = 0;  // what the set-up told the device

  uint32_t GetBufferSizeMB(uint32_t *mib) override {
    if (bufferMB == 0) return AnsweringCard::GetBufferSizeMB(mib);
    *mib = bufferMB;
    return RC_SUCCESS;
  }
  uint32_t GetDriverWord(uint32_t *version) override {
    *version = driverWord;
    return RC_SUCCESS;
  }
  bool SupportsDriverFeature(uint32_t feature) override { return pointerStoreFeature && feature <= 1; }
  uint32_t WriteMailbox(uint32_t mailbox, uint32_t value) override {
    if (mailbox == 1) errorCode = failOpcode != 0 && value == failOpcode ? 9 : 0;
    return AnsweringCard::WriteMailbox(mailbox, value);
  }
  uint32_t SetAcquisitionParameters(const std::array<uint32_t, 8> &block) override {
    acquisitionParameters = block;
    return RC_SUCCESS;
  }
  uint32_t SetValue62(uint32_t bytes) override {
    bytesPerPixel = bytes;
    return RC_SUCCESS;
  }
  uint32_t StartAcquisition() override { return ++starts, startResult; }
  uint32_t AbortAcquisition() override { return ++aborts, RC_SUCCESS; }
  // The commands of one opcode, in order.
  std::vector<Sent> Of(uint32_t opcode) const {
    std::vector<Sent> out;
    for (const Sent &s : sent)
      if (s.opcode == opcode) out.push_back(s);
    return out;
  }
  std::vector<uint32_t> Opcodes() const {
    std::vector<uint32_t> out;
    for (const Sent &s : sent) out.push_back(s.opcode);
    return out;
  }
};

struct ControllerRig {
  ControllerRig() : card(new SetupCard), micro(0, "", card, false) {
    card->clock = &clock;
    micro.cardInitialised = 1;
  }
  platform::VirtualClock clock;
  platform::ScopedClock scoped{&clock};
  SetupCard *card;  // owned by micro
  Micro micro;
};

// The store of images of w x h pixels of width T as the set-up would have it built.
template <class T>
void MakeStore(Micro &m, uint32_t w, uint32_t h, bool pointerStore, int32_t series = 4) {
  m.pixelsPerImage = w * h;
  m.imageWidth = w;
  m.seriesLength = series;
  m.accumulationCount = 1;
  m.continuousMode = pointerStore ? 1 : 0;
  m.circularPointerStore = sizeof(T) == 2 ? 1 : 0;
  m.spoolEnabled = 0;
  ASSERT_EQ(m.AllocateProcessingBuffers(), RC_SUCCESS);
  ASSERT_EQ(m.CreateAcquisitionStores(w * h), RC_SUCCESS);
  ASSERT_EQ(m.storeManager()->GetActiveStorePixelType(), sizeof(T) == 4 ? 1u : 2u);
}

// The images (each the ring's pixel count) into consecutive slots, then the count the device
// reports.
template <class T>
void Deliver(Micro &m, const std::vector<std::vector<T>> &images) {
  TCircularBufferType<T> *ring = m.storeManager()->GetManager()->Path<T>().ring.get();
  ASSERT_NE(ring, nullptr);
  for (size_t i = 0; i < images.size(); ++i) {
    ASSERT_EQ(images[i].size(), ring->GetPixelsPerImage());
    std::memcpy(ring->SlotStart(static_cast<uint32_t>(i % ring->GetNumberSlots())), images[i].data(),
                images[i].size() * sizeof(T));
  }
  m.storeManager()->GetRingProxy()->SetTotalImages(static_cast<uint32_t>(images.size()));
}

}  // namespace qpcam::testing
