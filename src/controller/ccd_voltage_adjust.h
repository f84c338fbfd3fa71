// The CCD voltage adjusters of the heads that have them: two adjustable channel values and an
// enable byte, with the head ini key names under which they are stored. The head record and the
// camera state record each own one, made by CreateCCDVoltageAdjust for the head's ProductID.
// Used under ApiLock, as the records that own them.
#pragma once

#include <cstdint>

#include "core/owned_object.h"

namespace qpcam {

struct THeadRecordLinks;

class TCCDVoltageAdjust {
 public:
  // Room the ini code gives a key name, terminator included.
  static constexpr int32_t kKeyNameSize = 32;

  virtual ~TCCDVoltageAdjust() = default;
  // Channels 0 and 1; any other channel is ignored (and reads 0).
  virtual void SetValue(int32_t channel, uint8_t value);
  virtual uint8_t GetValue(int32_t channel) const;
  virtual void SetEnable(uint8_t enable);
  virtual uint8_t GetEnable() const;
  // The key of channel 0 or 1 into buffer, which holds length + 1 characters: at most length
  // characters and a terminator (a negative length copies nothing). Another channel copies nothing;
  // both give 20002. A null buffer gives 20067.
  virtual uint32_t GetValueKeyName(int32_t channel, char *buffer, int32_t length) const;
  // The enable key, copied the same way; a null buffer gives 20066.
  virtual uint32_t GetEnableKeyName(char *buffer, int32_t length) const;

 protected:
  // The three key names of the class: channel 0, channel 1, enable.
  virtual const char *const *KeyNames() const = 0;

 private:
  uint8_t values_[2] = {0, 0};
  uint8_t enable_ = 0;
};

// ProductID 5.
class TKestelCCDVoltageAdjust : public TCCDVoltageAdjust {
 protected:
  const char *const *KeyNames() const override;
};

// ProductID 12.
class TRaskCCDVoltageAdjust : public TCCDVoltageAdjust {
 protected:
  const char *const *KeyNames() const override;
};

// ProductIDs 17 and 18.
class TTumaZeltoCCDVoltageAdjust : public TCCDVoltageAdjust {
 protected:
  const char *const *KeyNames() const override;
};

// The adjuster of a ProductID (5, 12, 17, 18); none for any other.
TOwned<TCCDVoltageAdjust> CreateCCDVoltageAdjust(uint32_t productId);

// The two channel values and the enable as "%d" under the object's own keys in a section of a head
// ini; nothing without a section or file.
void SaveCCDVoltageAdjust(const TCCDVoltageAdjust &adjust, const char *section, const char *iniFile);
// The three keys read back (default "0") and set from their low bytes; nothing without a section or
// file.
void LoadCCDVoltageAdjust(TCCDVoltageAdjust &adjust, const char *section, const char *iniFile);
// The channel values and the enable of one adjuster into another.
void CopyCCDVoltageAdjust(const TCCDVoltageAdjust &from, TCCDVoltageAdjust &to);

// Gives a head record the controller's factory, loader and saver of adjusters.
void LinkVoltageAdjust(THeadRecordLinks &links);

}  // namespace qpcam
