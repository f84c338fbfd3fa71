// The additional-data memory of some heads, in which the camera keeps its own pattern files, as a
// stack of layers over any TI2CInterface:
//   TAdditionalDataEEPROM       a flat, versioned byte space over several 16-bit-addressed EEPROMs
//                               (a 4-byte version, then the logical space);
//   TAdditionalData             typed fields end to end in it (u16 type, u16 id, u32 length, data;
//                               type 0 ends the list);
//   TAdditionalDataPatternFile  named pattern files, one field each (a 32-byte padded name, then
//                               the contents);
//   and the decorators of the pattern-file interface: the plain one, a cache of every file stored
//   or loaded, and a compressor ("LZ", version 1, the length, a raw deflate stream).
// All numbers in the memory are little-endian. Results are small codes, 0 success (each interface
// lists its own); constructors throw TNivraException. Callers hold ApiLock; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace qpcam {

class TI2CInterface;

// Bytes owned by the buffer. Copies copy the bytes; a resize drops the old contents (zeros).
class TByteBuffer {
 public:
  TByteBuffer() = default;
  explicit TByteBuffer(uint32_t size) : bytes_(size, 0) {}
  TByteBuffer(const void *data, uint32_t size);
  void Resize(uint32_t size) { bytes_.assign(size, 0); }
  uint8_t *data() { return bytes_.data(); }
  const uint8_t *data() const { return bytes_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  bool operator==(const TByteBuffer &other) const { return bytes_ == other.bytes_; }
  // By length, then bytes.
  bool operator<(const TByteBuffer &other) const;

 private:
  std::vector<uint8_t> bytes_;
};

// One EEPROM of the additional-data memory: its bus address and size.
struct TEepromInfo {
  uint8_t Address = 0;
  uint32_t Size = 0;
};
using TEepromInfoList = std::vector<TEepromInfo>;

class IAdditionalDataDevice {
 public:
  virtual ~IAdditionalDataDevice() = default;
  // 0, or 1 when the read fails.
  virtual uint32_t GetVersion(uint16_t &first, uint16_t &second) = 0;
  virtual uint32_t SetVersion(uint32_t value) = 0;
  // 0; 1 an I2C failure; 2 past the memory; 3 an empty buffer.
  virtual uint32_t Read(uint32_t offset, TByteBuffer &buffer) = 0;
  virtual uint32_t Write(uint32_t offset, const TByteBuffer &buffer) = 0;
};

class TAdditionalDataEEPROM : public IAdditionalDataDevice {
 public:
  // Device 47 lifts the EEPROMs' write protection (0, 0) and sets it again (0, 255).
  static constexpr uint8_t kWriteProtectDevice = 47;
  // The logical space starts after the version.
  static constexpr uint32_t kVersionBytes = 4;

  // Neither is owned. Throws TNivraException (100) for a null access or list, an empty list or a
  // first EEPROM of 3 bytes or fewer.
  TAdditionalDataEEPROM(TI2CInterface *i2c, const TEepromInfoList *eepromList);

  uint32_t GetVersion(uint16_t &first, uint16_t &second) override;
  uint32_t SetVersion(uint32_t value) override;
  uint32_t Read(uint32_t offset, TByteBuffer &buffer) override;
  uint32_t Write(uint32_t offset, const TByteBuffer &buffer) override;

  uint64_t totalSize() const { return totalSize_; }

 private:
  uint32_t Transfer(uint32_t offset, uint8_t *bytes, uint32_t size, bool write);
  bool ReadChunk(const TEepromInfo &eeprom, uint32_t address, uint8_t *destination, uint32_t length);
  bool WriteChunk(const TEepromInfo &eeprom, uint32_t address, const uint8_t *source, uint32_t length);

  uint32_t remaining_ = 0;
  uint32_t position_ = 0;
  uint32_t eepromIndex_ = 0;
  uint32_t address_ = 0;
  uint32_t chunkSize_ = 0;
  TI2CInterface *i2c_;
  const TEepromInfoList *eepromList_;
  uint64_t totalSize_ = 0;
};

struct TFieldHeader {
  uint16_t Type = 0;
  uint16_t Id = 0;
  uint32_t Length = 0;
};

class IAdditionalData {
 public:
  virtual ~IAdditionalData() = default;
  virtual uint32_t Clear() = 0;
  virtual uint16_t GetNumberFields() = 0;
  // 0; 1 a failed write; 4 a type other than 1; 6 empty data.
  virtual uint32_t AddField(uint16_t type, uint16_t id, const TByteBuffer &data) = 0;
  // 0; 1 a failed read; 5 no such field; 6 past the field's data. A length of 0 reads the rest.
  virtual uint32_t ReadField(uint16_t index, TByteBuffer &out, uint32_t offset, uint32_t length) = 0;
  virtual uint32_t GetFieldInfo(uint16_t index, uint16_t &type, uint16_t &id) = 0;
};

class TAdditionalData : public IAdditionalData {
 public:
  static constexpr uint16_t kPatternFileType = 1;
  static constexpr uint32_t kHeaderBytes = 8;

  // Reads the field list at once. Throws TNivraException: 100 for a null device, 5 for a version
  // other than 1.1 or a list that cannot be read (a field past the memory among them).
  explicit TAdditionalData(IAdditionalDataDevice *device);

  uint32_t Clear() override;
  uint16_t GetNumberFields() override { return static_cast<uint16_t>(headers_.size()); }
  uint32_t AddField(uint16_t type, uint16_t id, const TByteBuffer &data) override;
  uint32_t ReadField(uint16_t index, TByteBuffer &out, uint32_t offset, uint32_t length) override;
  uint32_t GetFieldInfo(uint16_t index, uint16_t &type, uint16_t &id) override;

 private:
  // The logical offset of a field's header (or of the end of the list, for the count).
  uint64_t FieldOffset(size_t index) const;

  IAdditionalDataDevice *device_;
  std::vector<TFieldHeader> headers_;
};

class IAdditionalDataPatternFile {
 public:
  static constexpr uint32_t kNameBytes = 32;
  virtual ~IAdditionalDataPatternFile() = default;
  // 0; 1 the layer below failed; 2 a name empty or longer than 32 bytes; 3 empty contents.
  virtual uint32_t Store(const TByteBuffer &name, const TByteBuffer &contents) = 0;
  // 0; 1 the layer below failed; 2 a bad name length; 4 no file of that name.
  virtual uint32_t Load(const TByteBuffer &name, TByteBuffer &contents) = 0;
  // 0, or 1 when a read fails; appends each stored name as its 32-byte padded block.
  virtual uint32_t ListNames(std::vector<TByteBuffer> &names) = 0;
};

class TAdditionalDataPatternFile : public IAdditionalDataPatternFile {
 public:
  // Throws TNivraException (100) for a null store.
  explicit TAdditionalDataPatternFile(IAdditionalData *additionalData);
  uint32_t Store(const TByteBuffer &name, const TByteBuffer &contents) override;
  uint32_t Load(const TByteBuffer &name, TByteBuffer &contents) override;
  uint32_t ListNames(std::vector<TByteBuffer> &names) override;

 private:
  IAdditionalData *data_;
};

// Passes every call to its inner object, which it does not own.
class TAdditionalDataPatternFileDecorator : public IAdditionalDataPatternFile {
 public:
  explicit TAdditionalDataPatternFileDecorator(IAdditionalDataPatternFile *inner) : inner_(inner) {}
  uint32_t Store(const TByteBuffer &name, const TByteBuffer &contents) override;
  uint32_t Load(const TByteBuffer &name, TByteBuffer &contents) override;
  uint32_t ListNames(std::vector<TByteBuffer> &names) override;

 protected:
  IAdditionalDataPatternFile *inner_;
};

// Keeps every file stored or loaded through it, by the caller's exact name bytes.
class TAdditionalDataPatternFileCache : public TAdditionalDataPatternFileDecorator {
 public:
  using TAdditionalDataPatternFileDecorator::TAdditionalDataPatternFileDecorator;
  uint32_t Store(const TByteBuffer &name, const TByteBuffer &contents) override;
  uint32_t Load(const TByteBuffer &name, TByteBuffer &contents) override;

 private:
  std::map<TByteBuffer, TByteBuffer> cache_;
};

// Stores the contents deflated ("LZ" form) and expands them on load.
class TAdditionalDataPatternFileCompress : public TAdditionalDataPatternFileDecorator {
 public:
  static constexpr uint16_t kMagic = 0x5A4C;
  static constexpr uint16_t kFormatVersion = 1;
  static constexpr uint32_t kHeaderBytes = 8;
  // No pattern file is this big; and deflate expands at most 1,032 times.
  static constexpr uint32_t kMaxExpandedBytes = 16u << 20;
  static constexpr uint32_t kMaxExpansion = 1032;

  using TAdditionalDataPatternFileDecorator::TAdditionalDataPatternFileDecorator;
  uint32_t Store(const TByteBuffer &name, const TByteBuffer &contents) override;
  uint32_t Load(const TByteBuffer &name, TByteBuffer &contents) override;
};

}  // namespace qpcam
