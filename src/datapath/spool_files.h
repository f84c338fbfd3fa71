// The leaf spoolers that own a spool's files.
//
// TMultiSpooler<T> packs a series into data files of M bytes ("SpoolData<m>.dat" in the folders
// "SpoolDirectory<m div F>" under the spool folder P), one image after another, an image that does
// not fit the rest of a file starting the next; "Header.dat" in P records each image's start and end
// offsets. Each data file is reserved at its full size before it is written, one file ahead of the
// writer, so that no write extends a file; a disk that cannot supply a file costs the images meant
// for it, which SaveImage reports.
//
// TSingleSpooler<T,U> writes one file per image, the stem followed by "%010u.dat", holding the
// pixels as U (16-bit stores saturate). An image of more than one piece of the conversion is
// converted on the spooler's own helper thread, piece by piece into a ring of piece buffers, while
// the worker writes the pieces already converted.
//
// Threads: SaveImage, Finish and Reset on the spool worker (or the host while no image flows);
// LoadImage, HasImage, GetImageSize and GetNumberImages on host threads at the same time. Reads open
// their own descriptors; the index entries are guarded by the index's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datapath/legacy_spooler.h"

// Offsets are 64-bit; entries pair an image index with a global byte offset.
class TSpoolFileIndex {
 public:
  struct Entry {
    uint32_t index;
    uint64_t offset;
  };

  // folder: P in disk form. reserveImages: entries made room for at once (two per image).
  TSpoolFileIndex(std::string folder, uint64_t maxFileBytes, uint32_t reserveImages);
  ~TSpoolFileIndex();

  // Records image index from start to start + bytes; nextFile: the image begins a new data file
  // because it did not fit the last (" ***" ends the previous line). False when the index file
  // cannot be opened or written: the image then cannot be found again.
  bool AddImage(uint32_t index, uint64_t start, uint64_t bytes, bool nextFile);
  // The start and end of an image's latest save; false when there is none.
  bool Find(uint32_t index, uint64_t *start, uint64_t *end) const;
  // Reads "Header.dat" of the folder: -1 when there is none, else 0 with count = the index of the
  // last line read. Pairs are checked (end not before start, inside one data file, in order);
  // reading stops at the first that is not.
  int32_t ReadIndexFile(uint32_t *count);
  // Writes the closing line and closes the file, when one is open.
  void CloseIndexFile();
  // Closes without the closing line and forgets every entry.
  void Clear();
  bool Empty() const;
  // Index of the last entry + 1, 0 when none.
  uint32_t NextIndex() const;
  std::string Path() const { return folder_ + "/Header.dat"; }

  // The two lines of an image as written (the start line without its leading break).
  static std::string StartLine(uint32_t index, uint64_t offset);
  static std::string EndLine(uint32_t index, uint64_t offset);
  static std::string ClosingLine(uint32_t index, uint64_t offset);

 private:
  bool Write(const std::string &text);

  std::string folder_;
  uint64_t maxFileBytes_;
  mutable std::mutex lock_;  // guards entries_
  std::vector<Entry> entries_;
  FILE *file_ = nullptr;
  uint32_t lastIndex_ = 0;
  uint64_t endOffset_ = 0;
};

// A data file, reserved at its full size when opened and written in place.
template <class T>
class TFileMappingSpool {
 public:
  TFileMappingSpool() = default;
  ~TFileMappingSpool() { Close(); }
  // Opens or creates the file and reserves size bytes of it.
  bool Open(const std::string &name, uint64_t size);
  // Writes count elements at offset of the open file (into the page cache, as a flushed view
  // would). False beyond the reserved size or when the write fails.
  bool Write(uint64_t offset, const T *data, uint32_t count);
  bool Close();
  // Reads bytes at offset of a file, only within the file.
  static bool Read(const std::string &name, uint64_t bytes, uint64_t offset, void *dest);
  // Creates a file of exactly size reserved bytes (the next data file).
  static bool Preallocate(const std::string &name, uint64_t size);

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::mutex lock_;  // Close against Close
};

template <class T>
class TMultiSpooler : public TLegacySpooler<T> {
 public:
  // path: P, in either separator; names that would exceed 259 characters are refused. seriesLength
  // 0 reads the spool already in P.
  TMultiSpooler(const std::string &path, uint64_t maxFileBytes, uint32_t filesPerDirectory, uint64_t seriesLength);
  ~TMultiSpooler() override;

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override;
  bool GetImageSize(uint32_t index, uint32_t *pixels) override;
  bool HasImage(uint32_t index) override;
  bool LoadImage(uint32_t index, T *dest, uint32_t pixels) override;
  void GetPath(char *dest) override;
  void Finish() override;
  uint32_t GetNumberImages() override;
  void Reset() override;

  // Data file m's name: "<P>/SpoolDirectory<m div F>/SpoolData<m>.dat"; empty when too long.
  std::string DataFileName(uint64_t m) const;

 private:
  bool EnsureFolder(const std::string &folder, bool base);

  std::string base_;  // P as given
  std::string disk_;  // P with '/' separators
  uint64_t maxFileBytes_;
  uint32_t filesPerDir_;
  TFileMappingSpool<T> file_;
  TSpoolFileIndex index_;
  uint64_t nextOffset_ = 0;     // global end of the last image recorded
  int64_t openFile_ = -1;       // data file open for writing
  int64_t preallocated_ = -1;   // highest data file reserved ahead
  bool baseReady_ = false;
  bool writing_ = false;
  std::atomic<uint32_t> found_{0};  // images of an existing index
};

// U: the stored type. 8-bit chains store compressed records as bytes.
template <class T, class U>
class TSingleSpooler : public TLegacySpooler<T> {
 public:
  // pixelsPerImage: the most pixels of an image that is converted (0 for byte records, never
  // converted).
  TSingleSpooler(std::string stem, uint32_t pixelsPerImage);
  ~TSingleSpooler() override;

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override;
  bool GetImageSize(uint32_t index, uint32_t *pixels) override;
  bool HasImage(uint32_t index) override;
  bool LoadImage(uint32_t index, T *dest, uint32_t pixels) override;
  void GetPath(char *dest) override;
  void Finish() override {}
  uint32_t GetNumberImages() override { return count_.load(std::memory_order_acquire); }
  void Reset() override { count_.store(0, std::memory_order_release); }

  // stem + "%010u.dat"; empty when the name would exceed 259 characters.
  std::string FileName(uint32_t index) const;

 private:
  std::string stem_;
  uint32_t room_;  // the most pixels an image may have when converted
  struct TConverter;
  bool WritePieces(int fd, const T *data, uint32_t pixels);

  std::vector<U> convert_;  // worker only: a piece of an image as stored
  std::unique_ptr<TConverter> converter_;  // null when every image is one piece, or no thread ran
  std::atomic<uint32_t> count_{0};
};

extern template class TFileMappingSpool<uint8_t>;
extern template class TFileMappingSpool<uint16_t>;
extern template class TFileMappingSpool<uint32_t>;
extern template class TMultiSpooler<uint8_t>;
extern template class TMultiSpooler<uint16_t>;
extern template class TMultiSpooler<uint32_t>;
extern template class TSingleSpooler<uint32_t, uint32_t>;
extern template class TSingleSpooler<uint32_t, uint16_t>;
extern template class TSingleSpooler<uint16_t, uint16_t>;
extern template class TSingleSpooler<uint16_t, uint32_t>;
extern template class TSingleSpooler<uint8_t, uint8_t>;
