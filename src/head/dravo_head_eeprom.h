// The intensified head's own EEPROM record (heads behind a PCI card other than the USB intensified
// head): identity and version texts, sensor and tube descriptions, flag bytes and numbers, and the
// optical gate calibration (points of TTL against optical gate width, pruned and fitted by a
// quadratic). The record moves between the head's 256-byte pages, memory and a four-section ini.
//
// The record reaches the head only through TDravoEepromAccess: the camera's controller in the
// library, an image in memory in the simulator (which builds its heads' pages with this code).
// Saving to an ini lives apart (dravo_head_eeprom_save.cpp, library only). No lock of its own: the
// camera's exports, Initialize and ShutDown use it on the caller's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qpcam {

// The byte transfers of the record, with the controller's status codes (20002 success).
class TDravoEepromAccess {
 public:
  virtual ~TDravoEepromAccess() = default;
  virtual uint32_t ReadByte(uint8_t device, uint8_t address, uint8_t *value) = 0;
  virtual uint32_t WriteByte(uint8_t device, uint8_t address, uint8_t value) = 0;
  // A block whose first byte is the address.
  virtual uint32_t BlockWrite(uint8_t device, uint32_t length, const uint8_t *bytes) = 0;
  virtual void Wait(float milliseconds) = 0;
  // The number in IVERNO, which the controller keeps as the intensifier's version.
  virtual void SetIntensifierVersion(uint32_t version) = 0;
  // The Yes/No question of a record file whose marker is not 43: true for Yes.
  virtual bool AskYesNo(const char *text, const char *title) = 0;
};

class DravoHeadEeprom {
 public:
  static constexpr size_t kTextSize = 20;
  static constexpr size_t kPathSize = 260;
  static constexpr uint8_t kMarker = 43;
  // A count the head or a file may name; the pages hold fewer (kPagePointsFive / kPagePointsTwo).
  static constexpr int32_t kMaxPoints = 254;
  static constexpr int32_t kPagePointsFive = 25;
  static constexpr int32_t kPagePointsTwo = 30;
  static constexpr uint32_t kFirstId = 1;
  static constexpr uint32_t kLastId = 46;

  // The 22 text fields, in field order.
  enum Text : uint8_t {
    IDSTRING, SVERNO, IVERNO, DOM, DATE, OPERATOR, HEAD, DEVICE, SENSOR, GRADE, FEATURES, CCDNO,
    HEADBOARD, TUBEDIAM, GATEWIDTH, TUBEOPT, PCATHODE, PHOSPHOR, PALVER, GATERVER, DDGVER, PLDVER,
    kTextCount
  };

  explicit DravoHeadEeprom(TDravoEepromAccess &controller);

  // 1: a transfer failed; 0: no record (byte 0 not 43) or a read one; -1: the fit failed.
  int ReadFromHead();
  // 0, or 1 when a transfer failed.
  int WriteFieldsToHead();
  // 0 or -1 (the fit); 1 when the completed path would not fit 260 bytes or the file names more
  // than 254 points (the record is then left as it was). The caller's text is never written.
  int LoadFromIni(const char *path);
  // 0, or 1 when the path is refused or the file was not written.
  int SaveToIni(const char *path) const;
  // The fields and the optical block: 0, or 1 when a transfer failed or the pages cannot hold the
  // points.
  int WriteToHead();

  // By parameter id (1 to 46); the buffer holds the id's whole form (ParameterSize). 2: the record
  // is not loaded or not the maker's; 1: an unknown id, a null buffer or a value refused (a text
  // without terminator in 20 bytes, a point count above 254).
  int GetParameter(uint32_t id, void *buffer) const;
  int SetParameter(uint32_t id, const void *buffer);
  // The bytes the id's form takes (0 for an unknown id).
  size_t ParameterSize(uint32_t id) const;
  // 2 like GetParameter; otherwise 0 with the two numbers of SVERNO.
  int GetSoftwareVersion(int32_t *major, int32_t *minor) const;

  // The optical block (page 2, and page 3 with five values per point).
  int ReadOpticalBlock();
  int WriteOpticalBlock(const float *const columns[5], float count);
  int SetOpticalTables(const float *const columns[5], float count);
  void PruneOpticalPoints();

  // Plain access for the library's own users.
  const char *TextField(Text t) const { return texts_[t]; }
  bool Loaded() const { return LoadedFromHead || LoadedFromFile; }
  bool MakersRecord() const;
  // SVERNO above "1.0" / "1.1" as the record compares versions (four bytes, terminator included).
  bool VersionAbove(const char *literal) const;
  // Column c (0 to 4) entry i; 0 outside what the column holds.
  float Column(int c, int32_t i) const;
  bool FitValid() const { return fitValid_; }
  const std::array<double, 3> &Fit() const { return fit_; }
  const char *IniPath() const { return iniPath_[0] ? iniPath_ : nullptr; }

  uint8_t LoadedFromHead = 0;
  uint8_t LoadedFromFile = 0;
  uint8_t EepromAddress = 80;
  uint8_t COMMADD = kMarker;
  uint8_t COOLER = 3, PHOTONCOUNTING = 0, FT = 0, SLOWREADOUT = 0, MORVALUCENT = 0, GENII = 1, FILMLESS = 0,
          DDG = 1, NIMO = 0, DirectGate = 0;
  uint32_t SLOWFACTOR = 1;
  uint32_t REGISTERSIZE = 0;
  uint32_t FORMAT[2] = {1024, 1024};
  uint32_t DUMMIES[4] = {24, 24, 3, 3};
  float PIXELSIZE[2] = {13.0f, 13.0f};
  char OpticalTag[kTextSize] = "ERROR";
  int32_t OpticalPoints = 0;

  // Completes path (the current folder, the name "spectrograph", the extension ".ini") into out;
  // false when the result would not fit.
  static bool CompletePath(const char *path, char (&out)[kPathSize]);

 private:
  uint8_t *ByteField(uint32_t id);
  const uint8_t *ByteField(uint32_t id) const { return const_cast<DravoHeadEeprom *>(this)->ByteField(id); }
  int ReadEepromByte(uint8_t device, uint8_t address, uint8_t *out);
  int WriteEepromByte(uint8_t device, uint8_t address, uint8_t value);
  int ReadEepromU32(uint32_t *out, uint8_t device, uint8_t start);
  int ReadEepromString(char *dest, uint32_t count, uint8_t device, uint8_t start);
  int WriteEepromU32(uint32_t value, uint8_t device, uint8_t start);
  int WriteEepromFloat(float value, uint8_t device, uint8_t start);
  int WriteEepromString(const char *text, uint32_t count, uint8_t device, uint8_t start);
  int UnlockRegisters();
  void TakeIntensifierVersion();
  void FitOpticalPoints(int &result);

  TDravoEepromAccess &controller_;
  char texts_[kTextCount][kTextSize] = {};
  char iniPath_[kPathSize] = {};
  std::vector<float> columns_[5];
  std::array<double, 3> fit_ = {0.0, 0.0, 0.0};
  bool fitValid_ = false;
};

// The TTL width (ps) for an optical width w (ps) from a record's OPTICAL calibration: w itself
// whenever the record cannot give one (fewer than 4 points, no fit, a result that is not a
// number or below 0).
double DravoOpticalToTTL(const DravoHeadEeprom &record, double w);

}  // namespace qpcam
