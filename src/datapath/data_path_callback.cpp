/*
 * Carries out a numbered message as one call on the object it points to. DataPathCallback serves
 * allocator and notification kinds itself and passes spooler kinds to CallSpooler, one template
 * for both pixel widths. Answers go back in the sender's record, to be read after the call
 * returns.
 */
#include "datapath/data_path_callback.h"

namespace {

template <class T>
uint32_t CallSpooler(uint32_t kind, TLegacySpooler<T> *spooler, T *data, DataPathMessage &m) {
  switch (kind) {
    case kDataPathSaveImage:
      // The spooler's yes or no goes to result as 1 or 0; the return value stays 0 even when the
      // save fails.
      m.result = spooler->SaveImage(m.number1, data, m.number2) ? 1 : 0;
      return 0;
    case kDataPathGetImageSize:
      m.result = spooler->GetImageSize(m.number1, &m.number2) ? 1 : 0;
      return 0;
    case kDataPathHasImage:
      m.result = spooler->HasImage(m.number1) ? 1 : 0;
      return 0;
    case kDataPathLoadImage:
      m.result = spooler->LoadImage(m.number1, data, m.number2) ? 1 : 0;
      return 0;
    case kDataPathGetPath:
      if (m.path) spooler->GetPath(m.path);
      return 0;
    case kDataPathGetNumberImages:
      m.number1 = spooler->GetNumberImages();
      return 0;
    case kDataPathReset:
      spooler->Reset();
      return 0;
    case kDataPathFinish:
      spooler->Finish();
      // Read after Finish, so that losses from this close are counted.
      m.number1 = spooler->TakeLostOnClose();
      return 0;
    default:
      return 0;
  }
}

}  // namespace

uint32_t DataPathCallback(uint32_t kind, DataPathMessage *message) {
  if (!message || kind >= kDataPathMessageKinds) return 0;
  DataPathMessage &m = *message;
  // Relies on the enum order: kinds 0 to 4 need an allocator, so the default below means kind 4.
  if (kind <= kDataPathReleaseFrames16) {
    TCircularBufferAllocator *a = m.allocatorTarget;
    if (!a) return 0;
    switch (kind) {
      case kDataPathGetBufferSizeMB:
        return a->GetBufferSizeMB(&m.number1);
      case kDataPathAllocateFrames32:
        a->AllocateFrames32(&m.frames32, m.number1);
        return 0;
      case kDataPathAllocateFrames16:
        a->AllocateFrames16(&m.frames16, m.number1);
        return 0;
      case kDataPathReleaseFrames32:
        a->ReleaseFrames32(m.frames32);
        return 0;
      default:
        a->ReleaseFrames16(m.frames16);
        return 0;
    }
  }
  if (kind == kDataPathNotifyImage) {
    if (m.listenerTarget) m.listenerTarget->NotifyImage(m.number1, m.number2);
    return 0;
  }
  // With both targets set, K wins.
  if (m.spoolerTargetK) return CallSpooler(kind, m.spoolerTargetK, m.dataK, m);
  if (m.spoolerTargetG) return CallSpooler(kind, m.spoolerTargetG, m.dataG, m);
  return 0;
}
