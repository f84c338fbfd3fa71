// The up to three selectable pre-amp gains of a read-out speed with their mode bits, for the
// products that offer three gains to the user, and the store of the user's choice in the camera
// state record. Built from the controller's PreAmpGainPairs. Used under ApiLock.
#pragma once

#include <cstdint>

namespace qpcam {

class IHeadController;
struct TCameraState;

struct TPreAmpGainEntry {
  uint8_t ModeBits;
  uint32_t Slot;  // 0..2, the entry's position when it was built
  float Factor;
  uint32_t GainIndex;  // into the distinct gain table
};

class PreAmpGainList {
 public:
  // Count 0, zeroed entries, the state's output amplifier.
  PreAmpGainList(IHeadController *controller, TCameraState *state);

  void BuildPreAmpGainList(int32_t row);
  // The body of SetPreAmpGain for ProductIDs 17, 18, 22 and 26. 0.
  int SelectPreAmpGain(int32_t row, int32_t index);
  // Mode bits 0..3 of a slot at the selected speed.
  uint8_t GetPreAmpGainModeBits(uint32_t slot);
  void ClearPreAmpGainEntry(uint32_t index);

  int32_t Count = 0;
  TPreAmpGainEntry Entries[3] = {};
  IHeadController *Controller;
  TCameraState *State;
  uint32_t Amplifier = 0;
};

}  // namespace qpcam
