// What kind of camera an initialised camera is, condensed once from its ProductID, state record,
// master and pattern files and FPGA version: a camera type code and some forty facts that the
// capability predicates and GetCapabilities test. Built by Initialize (and by the head reloads)
// under the initialisation semaphore; read without a lock afterwards, since it does not change
// until a reload replaces it while the camera is idle.
#pragma once

#include <cstdint>

namespace qpcam {

class Micro;
struct TCameraState;

// The facts, in record order (each 0 or 1).
#define QPCAM_TYPE_RECORD_FLAGS(X)                                                                   \
  X(FrameTransfer) X(MasterVerticalLabels) X(MasterFIHMIN) X(MasterFIHCIN) X(MasterCIHCDN) X(FPGAFeature) \
  X(FPGAFeature2) X(MasterSEHPVN) X(MasterSEHPSN) X(Product17or18) X(VSimInAllPatterns) X(MasterFIHSSN) \
  X(DriverVersionAbove1047) X(AcceleratedCropModeSupported) X(Product18or21or22) X(Product18or22or26)  \
  X(MasterKIHLIN) X(MasterSEHTDI) X(DravoHead) X(Operation5) X(Operation1) X(GainKind1) X(TumaHead)    \
  X(TumaType2) X(Channel1L) X(Product1) X(Product0) X(Product5) X(Product12) X(Product22) X(Product26)  \
  X(InGaAs) X(Product7) X(Product8) X(Product9) X(Product15) X(Product13) X(Product21) X(Product17to18) \
  X(Product14) X(Product3) X(EMSensor) X(ControllerFlag) X(MetadataCapable) \
  X(IRIGCapable)

class TCameraTypeRecord {
 public:
  // Builds the record for the camera of this controller and state record (neither owned). Opens
  // the master and pattern files; on a type-2 head reads the driver word and the FPGA version.
  TCameraTypeRecord(Micro *controller, TCameraState *state);
  // Tests: a record of these pointers with every fact clear and type code 0; nothing is read.
  struct Blank {};
  TCameraTypeRecord(Blank, Micro *controller, TCameraState *state);

  // The camera type code of the first rule that applies, from the facts already set.
  static uint32_t ChooseTypeCode(TCameraTypeRecord &record, uint32_t productId, const char *firstChannelName);

  Micro *Controller = nullptr;
  TCameraState *State = nullptr;
  uint32_t CameraTypeCode = 0;
#define QPCAM_TYPE_FLAG_FIELD(name) uint8_t name = 0;
  QPCAM_TYPE_RECORD_FLAGS(QPCAM_TYPE_FLAG_FIELD)
#undef QPCAM_TYPE_FLAG_FIELD

 private:
  void SetProductFacts(uint32_t productId);
  void ReadMasterAndPatternFiles();
  void ReadFpgaFacts();
};

}  // namespace qpcam
