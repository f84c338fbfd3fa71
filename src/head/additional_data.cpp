/*
 * Keeps named pattern files in an EEPROM memory reached over I2C, in layers stacked on one
 * another. A stored file becomes a name block plus contents, then one field at the end of a list,
 * and is split into chunks at EEPROM boundaries, each written between lifting and restoring the
 * write protection. The field list is read once, when TAdditionalData is constructed; from then on
 * headers_ mirrors it, so field offsets are computed without bus traffic. Loading runs the same
 * path upwards. The cache and the compressor wrap another pattern-file object, which must outlive
 * them.
 */
#include "head/additional_data.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "controller/micro_i2c.h"
#include "core/nivra_exception.h"

namespace qpcam {

namespace {

// A 16-bit memory address reaches no further.
constexpr uint64_t kAddressSpace = 65536;

// Low byte first: the bytes 4C 5A give 0x5A4C.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before its shift; left as an int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t U32(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
void PutU16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The name padded with zeros to 32 bytes; false for a name that is empty or longer.
bool PaddedName(const TByteBuffer &name, TByteBuffer &padded) {
  if (name.empty() || name.size() > IAdditionalDataPatternFile::kNameBytes) return false;
  // Resize fills with zeros, so only the name itself is copied. Names that differ only in trailing
  // zeros give the same block and so mean the same file in the memory.
  padded.Resize(IAdditionalDataPatternFile::kNameBytes);
  std::memcpy(padded.data(), name.data(), name.size());
  return true;
}

}  // namespace

TByteBuffer::TByteBuffer(const void *data, uint32_t size) : bytes_(size) {
  // memcpy must not be given a null pointer even for no bytes, and both pointers may be null when
  // size is 0.
  if (size) std::memcpy(bytes_.data(), data, size);
}

// An ordering for map keys that agrees with operator==. A single byte FF sorts before the two
// bytes 00 00, as contents are compared only between equal lengths.
bool TByteBuffer::operator<(const TByteBuffer &other) const {
  if (bytes_.size() != other.bytes_.size()) return bytes_.size() < other.bytes_.size();
  return bytes_ < other.bytes_;
}

// ---- TAdditionalDataEEPROM ------------------------------------------------------------------

TAdditionalDataEEPROM::TAdditionalDataEEPROM(TI2CInterface *i2c, const TEepromInfoList *eepromList)
    : i2c_(i2c), eepromList_(eepromList) {
  if (!i2c) throw TNivraException("TAdditionalDataEEPROM parameter (i2cInterface) is invalid", 100);
  if (!eepromList) throw TNivraException("TAdditionalDataEEPROM parameter (EepromInfoList) is invalid", 100);
  // GetVersion and SetVersion go straight to the first EEPROM without splitting, so the version
  // has to fit into it whole.
  if (eepromList->empty() || eepromList->front().Size <= 3)
    throw TNivraException("TAdditionalDataEEPROM parameter (EepromInfoList) invalid size", 100);
  // The sum is taken once, here; the list stays the caller's and is looked at again in each
  // transfer.
  for (const TEepromInfo &e : *eepromList) totalSize_ += e.Size;
}

bool TAdditionalDataEEPROM::ReadChunk(const TEepromInfo &eeprom, uint32_t address, uint8_t *destination,
                                      uint32_t length) {
  // A chunk may end exactly at 65536; beyond that the two address bytes would wrap round to the
  // start of the EEPROM.
  if (uint64_t{address} + length > kAddressSpace) return false;
  // The access takes the memory address from the first two bytes of the buffer it fills; a single
  // byte is read with a neighbour of the same EEPROM, as the transports need two bytes to carry it.
  if (length == 1) {
    // The byte after is the preferred neighbour. In a 256-byte EEPROM, address 10 reads 10 and 11
    // and takes scratch[0], while address 255 reads 254 and 255 and takes scratch[1]. Only an
    // EEPROM of a single byte has no neighbour and is read with a count of 1.
    uint8_t scratch[2] = {};
    const bool after = uint64_t{address} + 1 < std::min<uint64_t>(eeprom.Size, kAddressSpace);
    const uint32_t start = after ? address : address - (address > 0 ? 1 : 0);
    const uint32_t count = after || address > 0 ? 2 : 1;
    scratch[0] = static_cast<uint8_t>(start >> 8);
    scratch[1] = static_cast<uint8_t>(start);
    if (i2c_->BurstRead(eeprom.Address, count, scratch) != RC_SUCCESS) return false;
    *destination = scratch[count == 2 && !after ? 1 : 0];
    return true;
  }
  // High byte first, unlike the numbers stored in the memory. These bytes are written into the
  // caller's buffer, so after a failed read its contents must not be used.
  destination[0] = static_cast<uint8_t>(address >> 8);
  destination[1] = static_cast<uint8_t>(address);
  return i2c_->BurstRead(eeprom.Address, length, destination) == RC_SUCCESS;
}

bool TAdditionalDataEEPROM::WriteChunk(const TEepromInfo &eeprom, uint32_t address, const uint8_t *source,
                                       uint32_t length) {
  if (uint64_t{address} + length > kAddressSpace) return false;
  static constexpr uint8_t kLift[2] = {0x00, 0x00};
  static constexpr uint8_t kProtect[2] = {0x00, 0xFF};
  // One transfer carries the memory address, high byte first, and the data behind it: a chunk of
  // 10 bytes goes out as 12.
  std::vector<uint8_t> block(size_t{length} + 2);
  block[0] = static_cast<uint8_t>(address >> 8);
  block[1] = static_cast<uint8_t>(address);
  std::memcpy(block.data() + 2, source, length);
  // The data is sent only once the protection is lifted. Results are collected instead of returned
  // early, so that the protect step below is reached in every case.
  const bool lifted = i2c_->BurstWrite(kWriteProtectDevice, sizeof kLift, kLift) == RC_SUCCESS;
  const bool written = lifted && i2c_->BurstWrite(eeprom.Address, static_cast<uint32_t>(block.size()), block.data()) ==
                                     RC_SUCCESS;
  // The EEPROMs are never left open, whatever failed before.
  const bool protectedAgain = i2c_->BurstWrite(kWriteProtectDevice, sizeof kProtect, kProtect) == RC_SUCCESS;
  // Data that arrived still counts as failed when the protection could not be set again.
  return written && protectedAgain;
}

// Maps a logical range onto the EEPROMs and moves it chunk by chunk, for Read and Write alike.
// With two EEPROMs of 256 bytes, 10 bytes at offset 250 start at address 254: 2 bytes go there and
// 8 to address 0 of the second. A failure part-way returns 1 and leaves the earlier chunks
// transferred. The running position sits in members, so one object can carry only one transfer at
// a time.
uint32_t TAdditionalDataEEPROM::Transfer(uint32_t offset, uint8_t *bytes, uint32_t size, bool write) {
  if (size == 0) return 3;
  // The whole range is checked before the first bus access, so one that runs past the end moves no
  // bytes at all.
  if (uint64_t{offset} + kVersionBytes + size > totalSize_) return 2;
  uint64_t address = uint64_t{offset} + kVersionBytes;
  const TEepromInfoList &list = *eepromList_;
  size_t index = 0;
  while (index < list.size() && address >= list[index].Size) address -= list[index++].Size;
  if (index >= list.size()) return 2;
  remaining_ = size;
  position_ = 0;
  eepromIndex_ = static_cast<uint32_t>(index);
  address_ = static_cast<uint32_t>(address);
  while (remaining_ > 0) {
    if (eepromIndex_ >= list.size()) return 2;
    const TEepromInfo &eeprom = list[eepromIndex_];
    // An EEPROM of size 0 gives an empty chunk and is passed over.
    chunkSize_ = static_cast<uint32_t>(std::min<uint64_t>(remaining_, eeprom.Size - address_));
    if (chunkSize_ > 0) {
      const bool ok = write ? WriteChunk(eeprom, address_, bytes + position_, chunkSize_)
                            : ReadChunk(eeprom, address_, bytes + position_, chunkSize_);
      if (!ok) return 1;
    }
    position_ += chunkSize_;
    remaining_ -= chunkSize_;
    ++eepromIndex_;
    // Only the first chunk can start inside an EEPROM; later ones begin at its address 0.
    address_ = 0;
  }
  return 0;
}

uint32_t TAdditionalDataEEPROM::Read(uint32_t offset, TByteBuffer &buffer) {
  return Transfer(offset, buffer.data(), buffer.size(), false);
}

uint32_t TAdditionalDataEEPROM::Write(uint32_t offset, const TByteBuffer &buffer) {
  // The chunks only read the caller's bytes.
  return Transfer(offset, const_cast<uint8_t *>(buffer.data()), buffer.size(), true);
}

// Reads physical address 0, which lies below the logical space and so out of reach of Transfer.
// first is the low half of the value SetVersion writes: 0x00010001 comes back as 1 and 1.
uint32_t TAdditionalDataEEPROM::GetVersion(uint16_t &first, uint16_t &second) {
  uint8_t bytes[kVersionBytes] = {};
  if (!ReadChunk(eepromList_->front(), 0, bytes, sizeof bytes)) return 1;
  first = U16(bytes);
  second = U16(bytes + 2);
  return 0;
}

uint32_t TAdditionalDataEEPROM::SetVersion(uint32_t value) {
  uint8_t bytes[kVersionBytes];
  PutU32(bytes, value);
  return WriteChunk(eepromList_->front(), 0, bytes, sizeof bytes) ? 0 : 1;
}

// ---- TAdditionalData --------------------------------------------------------------------------

TAdditionalData::TAdditionalData(IAdditionalDataDevice *device) : device_(device) {
  if (!device) throw TNivraException("TAdditionalData parameter (AdditionalDataDevice) is invalid", 100);
  uint16_t first = 0, second = 0;
  if (device->GetVersion(first, second) != 0 || first != 1 || second != 1)
    throw TNivraException("TAdditionalData invalid version information", 5);
  // Lengths add up in 64 bits: a length that would wrap the offset back into the memory is a field
  // past its end, which makes the list unreadable.
  uint64_t offset = 0;
  TByteBuffer header(kHeaderBytes);
  for (;;) {
    // Each step moves on by at least 8 bytes, even for a field of length 0, so the walk ends at a
    // type 0 header or by throwing. The limit on the count keeps field indexes within the uint16_t
    // of the interface.
    if (offset > UINT32_MAX || headers_.size() > UINT16_MAX || device->Read(static_cast<uint32_t>(offset), header) != 0)
      throw TNivraException("TAdditionalData failed to get field header information", 5);
    const TFieldHeader field{U16(header.data()), U16(header.data() + 2), U32(header.data() + 4)};
    if (field.Type == 0) break;
    headers_.push_back(field);
    offset += kHeaderBytes + uint64_t{field.Length};
  }
}

// Adds up the headers and data in front of the field. Lengths 40 and 100 put the headers at 0 and
// 48, and index 2, the count, gives the end at 156.
uint64_t TAdditionalData::FieldOffset(size_t index) const {
  uint64_t offset = 0;
  for (size_t i = 0; i < index && i < headers_.size(); ++i) offset += kHeaderBytes + uint64_t{headers_[i].Length};
  return offset;
}

// Writes just the version and a type 0 end mark; the old field bytes stay, but the list no longer
// leads to them. headers_ is emptied first and so stays empty even if a write fails.
uint32_t TAdditionalData::Clear() {
  headers_.clear();
  if (device_->SetVersion(0x00010001) != 0) return 1;
  const TByteBuffer end(2);
  return device_->Write(0, end) == 0 ? 0 : 1;
}

uint32_t TAdditionalData::AddField(uint16_t type, uint16_t id, const TByteBuffer &data) {
  if (data.empty()) return 6;
  if (type != kPatternFileType) return 4;
  // For 20 bytes of data on a list ending at 156, the header belongs at 156, the data at 164 and
  // the new end mark at 184.
  const uint64_t end = FieldOffset(headers_.size());
  const uint64_t marker = end + kHeaderBytes + data.size();
  if (marker + 2 > UINT32_MAX) return 1;
  // The header goes last, so that a sequence cut short leaves the list well formed.
  TByteBuffer header(kHeaderBytes);
  PutU16(header.data(), type);
  PutU16(header.data() + 2, id);
  PutU32(header.data() + 4, data.size());
  // The end mark lies furthest out, so a memory without room refuses it here, before the data is
  // touched. Until the header is written, the old mark at end still closes the list.
  if (device_->Write(static_cast<uint32_t>(marker), TByteBuffer(2)) != 0) return 1;
  if (device_->Write(static_cast<uint32_t>(end + kHeaderBytes), data) != 0) return 1;
  if (device_->Write(static_cast<uint32_t>(end), header) != 0) return 1;
  // Added only after all three writes, so headers_ does not list a field whose header failed to
  // arrive.
  headers_.push_back({type, id, data.size()});
  return 0;
}

// Both offset and length are held against the field, so a read cannot run into the next one. In a
// field of 100 bytes, offset 32 with length 0 gives the last 68.
uint32_t TAdditionalData::ReadField(uint16_t index, TByteBuffer &out, uint32_t offset, uint32_t length) {
  if (index >= headers_.size()) return 5;
  const uint32_t fieldLength = headers_[index].Length;
  if (offset > fieldLength) return 6;
  if (length == 0) length = fieldLength - offset;
  if (uint64_t{offset} + length > fieldLength) return 6;
  out.Resize(length);
  // An offset equal to the field's length is allowed and gives an empty buffer; the device itself
  // would answer an empty read with code 3.
  if (length == 0) return 0;
  const uint64_t at = FieldOffset(index) + kHeaderBytes + offset;
  if (at > UINT32_MAX) return 1;
  return device_->Read(static_cast<uint32_t>(at), out) == 0 ? 0 : 1;
}

uint32_t TAdditionalData::GetFieldInfo(uint16_t index, uint16_t &type, uint16_t &id) {
  if (index >= headers_.size()) return 5;
  type = headers_[index].Type;
  id = headers_[index].Id;
  return 0;
}

// ---- TAdditionalDataPatternFile ---------------------------------------------------------------

TAdditionalDataPatternFile::TAdditionalDataPatternFile(IAdditionalData *additionalData) : data_(additionalData) {
  if (!additionalData) throw TNivraException("TAdditionalDataPatternFile parameter (AdditionalData) is invalid", 100);
}

uint32_t TAdditionalDataPatternFile::Store(const TByteBuffer &name, const TByteBuffer &contents) {
  TByteBuffer padded;
  if (!PaddedName(name, padded)) return 2;
  if (contents.empty()) return 3;
  // Keeps the 32-bit sum below from wrapping round to a buffer that is too small.
  if (uint64_t{contents.size()} + kNameBytes > UINT32_MAX) return 1;
  TByteBuffer field(kNameBytes + contents.size());
  std::memcpy(field.data(), padded.data(), kNameBytes);
  std::memcpy(field.data() + kNameBytes, contents.data(), contents.size());
  // The codes from below are folded into 1, because the same numbers mean other things in this
  // interface.
  return data_->AddField(TAdditionalData::kPatternFileType, 1, field) == 0 ? 0 : 1;
}

// Reads just the name block of each candidate, and the contents only of the one that matches. The
// search follows list order and stops at the first match.
uint32_t TAdditionalDataPatternFile::Load(const TByteBuffer &name, TByteBuffer &contents) {
  TByteBuffer padded;
  if (!PaddedName(name, padded)) return 2;
  const uint16_t count = data_->GetNumberFields();
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t type = 0, id = 0;
    if (data_->GetFieldInfo(i, type, id) != 0) return 1;
    if (type != TAdditionalData::kPatternFileType || id != 1) continue;
    TByteBuffer stored;
    if (data_->ReadField(i, stored, 0, kNameBytes) != 0) return 1;
    if (!(stored == padded)) continue;
    return data_->ReadField(i, contents, kNameBytes, 0) == 0 ? 0 : 1;
  }
  return 4;
}

// Names found before a failing read stay in the vector.
uint32_t TAdditionalDataPatternFile::ListNames(std::vector<TByteBuffer> &names) {
  const uint16_t count = data_->GetNumberFields();
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t type = 0, id = 0;
    if (data_->GetFieldInfo(i, type, id) != 0) return 1;
    if (type != TAdditionalData::kPatternFileType || id != 1) continue;
    TByteBuffer stored;
    if (data_->ReadField(i, stored, 0, kNameBytes) != 0) return 1;
    names.push_back(stored);
  }
  return 0;
}

// ---- Decorators ---------------------------------------------------------------------------------

uint32_t TAdditionalDataPatternFileDecorator::Store(const TByteBuffer &name, const TByteBuffer &contents) {
  return inner_->Store(name, contents);
}

uint32_t TAdditionalDataPatternFileDecorator::Load(const TByteBuffer &name, TByteBuffer &contents) {
  return inner_->Load(name, contents);
}

// The cache and the compressor inherit this method, so a listing passes through them to their
// inner object.
uint32_t TAdditionalDataPatternFileDecorator::ListNames(std::vector<TByteBuffer> &names) {
  return inner_->ListNames(names);
}

uint32_t TAdditionalDataPatternFileCache::Store(const TByteBuffer &name, const TByteBuffer &contents) {
  const uint32_t result = inner_->Store(name, contents);
  // Kept only once the inner store has succeeded; a failure leaves an earlier entry as it was.
  if (result == 0) cache_[name] = contents;
  return result;
}

uint32_t TAdditionalDataPatternFileCache::Load(const TByteBuffer &name, TByteBuffer &contents) {
  if (auto it = cache_.find(name); it != cache_.end()) {
    contents = it->second;
    return 0;
  }
  const uint32_t result = inner_->Load(name, contents);
  if (result == 0) cache_[name] = contents;
  return result;
}

uint32_t TAdditionalDataPatternFileCompress::Store(const TByteBuffer &name, const TByteBuffer &contents) {
  // Checked here because the inner object sees only the packed form, which has its header and so
  // is never empty.
  if (name.empty() || name.size() > kNameBytes) return 2;
  if (contents.empty()) return 3;
  const uint64_t n = contents.size();
  // Incompressible data grows a little, so the room exceeds the input: 10,000 bytes get 10,000 + 2
  // + 0 + 11 = 10,013. deflate is called just once, and output that did not fit would end the
  // store with code 1.
  const uint64_t room = n + n / 4096 + n / 16384 + 11;
  if (room + kHeaderBytes > UINT32_MAX) return 1;
  std::vector<uint8_t> packed(kHeaderBytes + room);
  z_stream z{};
  // Negative window bits select a raw stream without zlib header or checksum; Load has to open it
  // with the same -15.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
  z.next_in = const_cast<Bytef *>(contents.data());
  z.avail_in = contents.size();
  z.next_out = packed.data() + kHeaderBytes;
  z.avail_out = static_cast<uInt>(room);
  const int status = deflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  // Freed before the status is looked at, so that the failure path releases the zlib state too.
  deflateEnd(&z);
  if (status != Z_STREAM_END) return 1;
  PutU16(packed.data(), kMagic);
  PutU16(packed.data() + 2, kFormatVersion);
  // The length before compression, from which Load sizes its output.
  PutU32(packed.data() + 4, contents.size());
  return inner_->Store(name, TByteBuffer(packed.data(), static_cast<uint32_t>(kHeaderBytes + produced)));
}

uint32_t TAdditionalDataPatternFileCompress::Load(const TByteBuffer &name, TByteBuffer &contents) {
  TByteBuffer packed;
  // A bad name or a missing file is reported with the inner object's own code.
  if (const uint32_t result = inner_->Load(name, packed); result != 0) return result;
  if (packed.size() < kHeaderBytes) return 1;
  const uint8_t *p = packed.data();
  if (U16(p) != kMagic || U16(p + 2) != kFormatVersion) return 1;
  const uint32_t length = U32(p + 4);
  // 100 stored bytes can expand to 103,200 at most, so a header claiming more is refused below.
  const uint64_t stored = packed.size() - kHeaderBytes;
  // A length no stream of these bytes can give is refused before anything is allocated for it.
  if (length > kMaxExpandedBytes || uint64_t{length} > stored * kMaxExpansion) return 1;
  // At least one byte, so that a length of 0 still gives zlib a real output pointer.
  std::vector<uint8_t> expanded(std::max<uint32_t>(length, 1));
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 1;
  z.next_in = const_cast<Bytef *>(p + kHeaderBytes);
  z.avail_in = static_cast<uInt>(stored);
  z.next_out = expanded.data();
  z.avail_out = length;
  const int status = inflate(&z, Z_FINISH);
  const uLong produced = z.total_out;
  inflateEnd(&z);
  // The raw stream carries no checksum, so reaching its end and the exact length are the tests
  // made. contents is replaced only when both hold.
  if (status != Z_STREAM_END || produced != length) return 1;
  contents = TByteBuffer(expanded.data(), length);
  return 0;
}

}  // namespace qpcam
