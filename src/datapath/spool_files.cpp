#include "datapath/spool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <type_traits>

#include "core/log.h"

namespace {

constexpr size_t kMaxPath = 259;

std::string DiskForm(const std::string &path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The folder without trailing separators ("/" stays).
std::string FolderForm(const std::string &path) {
  std::string out = DiskForm(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Repeats a transfer of the bytes still to go until all went (an interrupted call is repeated);
// false when one moved nothing or failed.
template <class Step>
bool TransferAll(size_t bytes, Step step) {
  size_t done = 0;
  while (done < bytes) {
    const ssize_t n = step(done, bytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool WriteAll(int fd, const void *data, size_t bytes) {
  const char *p = static_cast<const char *>(data);
  return TransferAll(bytes, [&](size_t done, size_t left) { return ::write(fd, p + done, left); });
}

bool WriteAllAt(int fd, const void *data, size_t bytes, uint64_t offset) {
  const char *p = static_cast<const char *>(data);
  return TransferAll(bytes, [&](size_t done, size_t left) { return ::pwrite(fd, p + done, left, off_t(offset + done)); });
}

bool ReadAll(int fd, void *data, size_t bytes, uint64_t offset) {
  char *p = static_cast<char *>(data);
  return TransferAll(bytes, [&](size_t done, size_t left) { return ::pread(fd, p + done, left, off_t(offset + done)); });
}

// Stores a pixel in U: narrower types saturate.
template <class U, class T>
U Store(T v) {
  if constexpr (sizeof(U) < sizeof(T)) return v > T(0xFFFF) ? U(0xFFFF) : U(v);
  else return U(v);
}

#if defined(__SSE2__)
// How far ahead of the conversion its source is fetched: the queue buffer it reads was filled
// images ago and is in memory, not the cache, and the processor's own prefetch stops at each page.
constexpr uint32_t kFetchAheadBytes = 4096;

void FetchAhead(const void *at) { _mm_prefetch(static_cast<const char *>(at) + kFetchAheadBytes, _MM_HINT_T0); }
#endif

// Stores count pixels at the other width, eight at a time where the processor has SSE2 (every
// x86-64 does; the unsigned minimum needs a later set, so the saturation is spelt out).
void StoreAll(const uint32_t *in, uint16_t *out, uint32_t count) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi32(-1);
  auto narrow = [&](__m128i v) {
    const __m128i over = _mm_xor_si128(_mm_cmpeq_epi32(_mm_srli_epi32(v, 16), zero), ones);
    // Low halves 0xFFFF where above, sign-extended so that the signed pack keeps them as they are.
    return _mm_srai_epi32(_mm_slli_epi32(_mm_or_si128(v, over), 16), 16);
  };
  for (; count - i >= 8; i += 8) {
    if (i % 16 == 0) FetchAhead(in + i);  // a line of the source per two steps
    const __m128i a = narrow(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
    const __m128i b = narrow(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  for (; i < count; ++i) out[i] = Store<uint16_t>(in[i]);
}

void StoreAll(const uint16_t *in, uint32_t *out, uint32_t count) {
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; count - i >= 8; i += 8) {
    if (i % 32 == 0) FetchAhead(in + i);  // a line of the source per four steps
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi16(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), _mm_unpackhi_epi16(v, zero));
  }
#endif
  for (; i < count; ++i) out[i] = in[i];
}

// The chains of one width have nothing to convert; this only gives their spoolers a complete
// definition.
template <class V>
void StoreAll(const V *in, V *out, uint32_t count) {
  std::memcpy(out, in, size_t(count) * sizeof(V));
}

// Pixels converted and written at a time: the piece is still in the cache when the write copies it.
constexpr uint32_t kConvertPixels = 32768;

}  // namespace

// ---- index ----------------------------------------------------------------------------------

TSpoolFileIndex::TSpoolFileIndex(std::string folder, uint64_t maxFileBytes, uint32_t reserveImages)
    : folder_(std::move(folder)), maxFileBytes_(maxFileBytes ? maxFileBytes : 1) {
  entries_.reserve(size_t(std::min<uint32_t>(reserveImages, 1u << 22)) * 2 + 2);
}

TSpoolFileIndex::~TSpoolFileIndex() {
  if (file_) std::fclose(file_);
}

std::string TSpoolFileIndex::StartLine(uint32_t index, uint64_t offset) {
  char text[96];
  std::snprintf(text, sizeof text, "Index = %16" PRId32 "   Offset = %20" PRIu64, int32_t(index), offset);
  return text;
}
std::string TSpoolFileIndex::EndLine(uint32_t index, uint64_t offset) { return "\n" + StartLine(index, offset) + " $$$"; }
std::string TSpoolFileIndex::ClosingLine(uint32_t index, uint64_t offset) {
  return "\n" + StartLine(index, offset) + " *****\n";
}

bool TSpoolFileIndex::Write(const std::string &text) {
  return std::fwrite(text.data(), 1, text.size(), file_) == text.size() && std::fflush(file_) == 0;
}

bool TSpoolFileIndex::AddImage(uint32_t index, uint64_t start, uint64_t bytes, bool nextFile) {
  if (!file_) {
    const std::string path = Path();
    file_ = path.size() <= kMaxPath ? std::fopen(path.c_str(), "w") : nullptr;
    if (!file_) {
      LOG_ERROR("TSpoolFileIndex::AddImage - the index file %s cannot be opened", path.c_str());
      return false;
    }
  }
  bool ok = true;
  if (nextFile) ok = Write(" ***");
  ok = Write((index == 0 ? "" : "\n") + StartLine(index, start)) && ok;
  ok = Write(EndLine(index, start + bytes)) && ok;
  {
    std::lock_guard<std::mutex> hold(lock_);
    entries_.push_back({index, start});
    entries_.push_back({index, start + bytes});
  }
  lastIndex_ = index;
  endOffset_ = start + bytes;
  if (!ok) LOG_ERROR("TSpoolFileIndex::AddImage - image %u not recorded in %s", index, Path().c_str());
  return ok;
}

bool TSpoolFileIndex::Find(uint32_t index, uint64_t *start, uint64_t *end) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (size_t i = entries_.size(); i >= 2; --i) {
    if (entries_[i - 1].index == index) {
      *start = entries_[i - 2].offset;
      *end = entries_[i - 1].offset;
      return true;
    }
  }
  return false;
}

bool TSpoolFileIndex::Empty() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.empty();
}

uint32_t TSpoolFileIndex::NextIndex() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.empty() ? 0 : entries_.back().index + 1;
}

void TSpoolFileIndex::CloseIndexFile() {
  if (!file_) return;
  (void)Write(ClosingLine(lastIndex_, endOffset_));
  std::fclose(file_);
  file_ = nullptr;
}

void TSpoolFileIndex::Clear() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  lastIndex_ = 0;
  endOffset_ = 0;
  std::lock_guard<std::mutex> hold(lock_);
  entries_.clear();
}

int32_t TSpoolFileIndex::ReadIndexFile(uint32_t *count) {
  if (count) *count = 0;
  FILE *file = std::fopen(Path().c_str(), "r");
  if (!file) return -1;
  char line[260];
  std::vector<Entry> read;
  bool first = true;
  uint64_t previousEnd = 0;
  Entry start{};
  uint32_t last = 0;
  while (std::fgets(line, sizeof line, file)) {
    if (line[0] == '\n' || line[0] == '\r' || line[0] == '\0') continue;
    if (first && std::strstr(line, "*****")) break;
    const char *eq = std::strchr(line, '=');
    long index = 0;
    long long offset = 0;
    if (eq) {
      std::sscanf(eq + 1, "%ld", &index);
      if (const char *eq2 = std::strchr(eq + 1, '=')) std::sscanf(eq2 + 1, "%lld", &offset);
    }
    const Entry e{uint32_t(index), uint64_t(offset)};
    if (first) {
      start = e;
    } else {
      // A pair that could not have been written is where the index stops being trusted.
      const bool sound = offset >= 0 && index >= 0 && e.index == start.index && e.offset >= start.offset &&
                         start.offset >= previousEnd &&
                         (e.offset == start.offset || start.offset / maxFileBytes_ == (e.offset - 1) / maxFileBytes_);
      if (!sound) {
        LOG_ERROR("TSpoolFileIndex::ReadIndexFile - %s: image %u has offsets %" PRIu64 " to %" PRIu64
                  " that no spool holds; reading stops there",
                  Path().c_str(), e.index, start.offset, e.offset);
        break;
      }
      read.push_back(start);
      read.push_back(e);
      previousEnd = e.offset;
      last = e.index;
    }
    first = !first;
  }
  std::fclose(file);
  {
    std::lock_guard<std::mutex> hold(lock_);
    entries_ = std::move(read);
  }
  if (count) *count = last;
  return 0;
}

// ---- data file ------------------------------------------------------------------------------

template <class T>
bool TFileMappingSpool<T>::Open(const std::string &name, uint64_t size) {
  Close();
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    LOG_ERROR("TFileMappingSpool::Open - %s: %s", name.c_str(), std::strerror(errno));
    return false;
  }
  const int reserved = ::posix_fallocate(fd, 0, off_t(size));
  if (reserved != 0) {
    LOG_ERROR("TFileMappingSpool::Open - %s: %" PRIu64 " bytes cannot be reserved: %s", name.c_str(), size,
              std::strerror(reserved));
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  fd_ = fd;
  size_ = size;
  return true;
}

// Written into the reserved space with positioned writes: a fresh mapping of a reserved file faults
// every page in (zeroed) before the copy overwrites it, and a write that fails comes back as an
// error rather than a signal.
template <class T>
bool TFileMappingSpool<T>::Write(uint64_t offset, const T *data, uint32_t count) {
  const uint64_t bytes = uint64_t(count) * sizeof(T);
  if (fd_ < 0 || offset > size_ || bytes > size_ - offset) return false;
  if (bytes == 0) return true;
  if (!WriteAllAt(fd_, data, size_t(bytes), offset)) {
    LOG_ERROR("TFileMappingSpool::Write - %" PRIu64 " bytes at %" PRIu64 " not written: %s", bytes, offset,
              std::strerror(errno));
    return false;
  }
  return true;
}

template <class T>
bool TFileMappingSpool<T>::Close() {
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  return true;
}

template <class T>
bool TFileMappingSpool<T>::Read(const std::string &name, uint64_t bytes, uint64_t offset, void *dest) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool inside = ::fstat(fd, &st) == 0 && uint64_t(st.st_size) >= offset && uint64_t(st.st_size) - offset >= bytes;
  const bool ok = inside && ReadAll(fd, dest, size_t(bytes), offset);
  ::close(fd);
  return ok;
}

template <class T>
bool TFileMappingSpool<T>::Preallocate(const std::string &name, uint64_t size) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::posix_fallocate(fd, 0, off_t(size)) == 0;
  ::close(fd);
  return ok;
}

// ---- multi-file spooler ---------------------------------------------------------------------

template <class T>
TMultiSpooler<T>::TMultiSpooler(const std::string &path, uint64_t maxFileBytes, uint32_t filesPerDirectory,
                                uint64_t seriesLength)
    : base_(path),
      disk_(FolderForm(path)),
      maxFileBytes_(maxFileBytes ? maxFileBytes : 1),
      filesPerDir_(filesPerDirectory ? filesPerDirectory : 1),
      index_(FolderForm(path), maxFileBytes ? maxFileBytes : 1, uint32_t(std::min<uint64_t>(seriesLength, UINT32_MAX))) {
  if (seriesLength == 0) {
    uint32_t last = 0;
    if (index_.ReadIndexFile(&last) == 0 && !index_.Empty()) found_ = last + 1;
  }
}

template <class T>
TMultiSpooler<T>::~TMultiSpooler() = default;

template <class T>
std::string TMultiSpooler<T>::DataFileName(uint64_t m) const {
  const std::string name = disk_ + "/SpoolDirectory" + std::to_string(m / filesPerDir_) + "/SpoolData" +
                           std::to_string(m) + ".dat";
  return name.size() <= kMaxPath ? name : std::string();
}

template <class T>
bool TMultiSpooler<T>::EnsureFolder(const std::string &folder, bool base) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && ::access(folder.c_str(), W_OK) == 0;
  if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return true;
  LOG_ERROR("TMultiSpooler - the %s folder %s cannot be made: %s", base ? "spool" : "data", folder.c_str(),
            std::strerror(errno));
  return false;
}

template <class T>
bool TMultiSpooler<T>::SaveImage(uint32_t index, const T *data, uint32_t pixels) {
  const uint64_t bytes = uint64_t(pixels) * sizeof(T);
  if (!data || bytes > maxFileBytes_) return false;
  if (!baseReady_ && !(baseReady_ = EnsureFolder(disk_, true))) return false;
  uint64_t start = nextOffset_;
  bool nextFile = false;
  if (start % maxFileBytes_ != 0 && start % maxFileBytes_ + bytes > maxFileBytes_) {
    start = (start / maxFileBytes_ + 1) * maxFileBytes_;
    nextFile = true;
  }
  const uint64_t m = start / maxFileBytes_;
  if (int64_t(m) != openFile_) {
    file_.Close();
    openFile_ = -1;
    const std::string name = DataFileName(m);
    const std::string folder = name.substr(0, name.rfind('/'));
    if (name.empty() || !EnsureFolder(folder, false) || !file_.Open(name, maxFileBytes_)) return false;
    openFile_ = int64_t(m);
    writing_ = true;
    // The next file, at its full size, while this one is written.
    if (preallocated_ < int64_t(m) + 1) {
      const std::string ahead = DataFileName(m + 1);
      if (!ahead.empty() && EnsureFolder(ahead.substr(0, ahead.rfind('/')), false))
        (void)TFileMappingSpool<T>::Preallocate(ahead, maxFileBytes_);
      preallocated_ = int64_t(m) + 1;
    }
  }
  if (!file_.Write(start % maxFileBytes_, data, pixels)) return false;
  const bool recorded = index_.AddImage(index, start, bytes, nextFile);
  nextOffset_ = start + bytes;
  return recorded;
}

template <class T>
bool TMultiSpooler<T>::GetImageSize(uint32_t index, uint32_t *pixels) {
  uint64_t start = 0, end = 0;
  if (!index_.Find(index, &start, &end)) return false;
  if (pixels) *pixels = uint32_t(std::min<uint64_t>((end - start) / sizeof(T), UINT32_MAX));
  return true;
}

template <class T>
bool TMultiSpooler<T>::HasImage(uint32_t index) {
  uint64_t start = 0, end = 0;
  return index_.Find(index, &start, &end);
}

template <class T>
bool TMultiSpooler<T>::LoadImage(uint32_t index, T *dest, uint32_t pixels) {
  uint64_t start = 0, end = 0;
  if (!dest || !index_.Find(index, &start, &end) || end < start) return false;
  const uint64_t bytes = end - start;
  if (bytes / sizeof(T) > pixels || bytes % sizeof(T) != 0) return false;
  if (bytes && start / maxFileBytes_ != (end - 1) / maxFileBytes_) return false;
  const std::string name = DataFileName(start / maxFileBytes_);
  return !name.empty() && TFileMappingSpool<T>::Read(name, bytes, start % maxFileBytes_, dest);
}

template <class T>
void TMultiSpooler<T>::GetPath(char *dest) {
  if (!dest) return;
  const size_t n = std::min(base_.size(), kMaxPath);
  std::memcpy(dest, base_.data(), n);
  dest[n] = '\0';
}

template <class T>
void TMultiSpooler<T>::Finish() {
  file_.Close();
  openFile_ = -1;
  index_.CloseIndexFile();
}

template <class T>
uint32_t TMultiSpooler<T>::GetNumberImages() {
  return index_.Empty() ? found_.load() : index_.NextIndex();
}

template <class T>
void TMultiSpooler<T>::Reset() {
  file_.Close();
  openFile_ = -1;
  preallocated_ = -1;
  nextOffset_ = 0;
  baseReady_ = false;
  writing_ = false;
  found_ = 0;
  index_.Clear();
}

// ---- single-file spooler --------------------------------------------------------------------

// The helper that converts an image's pieces ahead of the worker's writes. Both threads take the
// next piece nobody has taken: the worker converts the piece it is to write itself when the helper
// has not taken it yet (so that a helper slow to wake costs nothing), else waits for it, and then
// writes every converted piece that follows it in the ring in one write. The worker starts a job
// and ends it before SaveImage returns, which waits until the helper has left the caller's pixels.
// The helper waits for buffers only while the ring is full.
template <class T, class U>
struct TSingleSpooler<T, U>::TConverter {
  // The most piece buffers: writes of up to half the ring, long enough that a write's own cost
  // does not count; an image of fewer pieces has a ring of its size.
  static constexpr uint32_t kMaxRing = 32;

  // Throws std::bad_alloc, or std::system_error when no thread starts.
  explicit TConverter(uint32_t pixelsPerImage)
      : ring(std::min(kMaxRing, (pixelsPerImage + kConvertPixels - 1) / kConvertPixels)),
        buffers(size_t(kConvertPixels) * ring),
        done(ring) {
    helper = std::thread([this] { Run(); });
  }
  ~TConverter() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    ready.notify_all();
    helper.join();
  }

  void Start(const T *data, uint32_t count) {
    std::lock_guard<std::mutex> hold(lock);
    job = data;
    pixels = count;
    pieces = (count + kConvertPixels - 1) / kConvertPixels;
    taken = written = 0;
    std::fill(done.begin(), done.end(), uint8_t{0});
    open = true;
    ++generation;
    ready.notify_one();
  }
  // Piece j converted (here, when nobody has taken it); returns its pixels as stored and sets
  // count to the pieces from j on that are converted and follow it in the ring.
  const U *Take(uint32_t j, uint32_t *count) {
    std::unique_lock<std::mutex> hold(lock);
    if (taken == j) {
      taken = j + 1;
      hold.unlock();
      Convert(j);
      hold.lock();
      done[j % ring] = 1;
    } else {
      progress.wait(hold, [&] { return done[j % ring] != 0; });
    }
    uint32_t m = 1;
    while (j + m < taken && (j + m) % ring != 0 && done[(j + m) % ring]) ++m;
    *count = m;
    return Slot(j);
  }
  // Pieces before `end` are written: their buffers are free.
  void Written(uint32_t end) {
    std::lock_guard<std::mutex> hold(lock);
    for (uint32_t k = written; k < end; ++k) done[k % ring] = 0;
    written = end;
    // Woken when half the ring is free again, not for every piece.
    if (waitingForRoom && taken - written <= ring / 2) ready.notify_one();
  }
  // Takes no more pieces (the rest is not needed after a failed write) and waits until the helper
  // has left the caller's pixels.
  void End() {
    std::unique_lock<std::mutex> hold(lock);
    open = false;
    ready.notify_one();
    progress.wait(hold, [&] { return !inJob; });
  }

  U *Slot(uint32_t j) { return buffers.data() + size_t(j % ring) * kConvertPixels; }
  // Outside the lock: the job's fields stay as Start set them until End has seen the helper leave.
  void Convert(uint32_t j) {
    const uint32_t at = j * kConvertPixels;
    StoreAll(job + at, Slot(j), std::min(pixels - at, kConvertPixels));
  }

  void Run() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      // Idle between images; the destructor ends the wait. A job already ended is not joined.
      ready.wait(hold, [&] { return stopping || (open && generation != seen); });
      if (stopping) return;
      seen = generation;
      inJob = true;
      while (open && taken < pieces) {
        if (taken - written >= ring) {
          waitingForRoom = true;
          ready.wait(hold, [&] { return !open || taken - written <= ring / 2; });
          waitingForRoom = false;
          continue;
        }
        const uint32_t j = taken++;
        hold.unlock();
        Convert(j);
        hold.lock();
        done[j % ring] = 1;
        progress.notify_one();
      }
      inJob = false;
      progress.notify_one();
    }
  }

  const uint32_t ring;  // piece buffers
  std::vector<U> buffers;
  std::mutex lock;  // guards everything below
  std::vector<uint8_t> done;  // per buffer: its piece is converted and not yet written
  std::condition_variable ready;     // a job, room in the ring, the job's end or the stop, for the helper
  std::condition_variable progress;  // a piece converted or the helper out of the job, for the worker
  const T *job = nullptr;
  uint32_t pixels = 0, pieces = 0;
  uint32_t taken = 0, written = 0;  // pieces of the job
  uint64_t generation = 0;
  bool open = false, inJob = false, waitingForRoom = false, stopping = false;
  std::thread helper;
};

template <class T, class U>
TSingleSpooler<T, U>::TSingleSpooler(std::string stem, uint32_t pixelsPerImage)
    : stem_(DiskForm(stem)),
      room_(pixelsPerImage),
      convert_(std::is_same_v<T, U> ? 0 : std::min(pixelsPerImage, kConvertPixels)) {
  if constexpr (!std::is_same_v<T, U>) {
    if (pixelsPerImage > kConvertPixels) {
      try {
        converter_ = std::make_unique<TConverter>(pixelsPerImage);
      } catch (const std::system_error &) {
        // Without the helper every piece is converted on the worker, between its writes.
      }
    }
  }
}

template <class T, class U>
TSingleSpooler<T, U>::~TSingleSpooler() = default;

template <class T, class U>
std::string TSingleSpooler<T, U>::FileName(uint32_t index) const {
  char number[16];
  std::snprintf(number, sizeof number, "%010u.dat", index);
  const std::string name = stem_ + number;
  return name.size() <= kMaxPath ? name : std::string();
}

template <class T, class U>
bool TSingleSpooler<T, U>::SaveImage(uint32_t index, const T *data, uint32_t pixels) {
  const std::string name = FileName(index);
  if (!data || name.empty()) return false;
  if constexpr (!std::is_same_v<T, U>) {
    if (pixels > room_) return false;
  }
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  if constexpr (std::is_same_v<T, U>) {
    ok = WriteAll(fd, data, size_t(pixels) * sizeof(U));
  } else {
    ok = WritePieces(fd, data, pixels);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    // A part-written file would read back as an image it is not.
    ::unlink(name.c_str());
    return false;
  }
  count_.store(index + 1, std::memory_order_release);
  return true;
}

template <class T, class U>
bool TSingleSpooler<T, U>::WritePieces(int fd, const T *data, uint32_t pixels) {
  bool ok = true;
  if (converter_ && pixels > kConvertPixels) {
    converter_->Start(data, pixels);
    for (uint32_t j = 0, at = 0; ok && at < pixels;) {
      uint32_t count = 0;
      const U *pieces = converter_->Take(j, &count);
      const uint32_t n = uint32_t(std::min<uint64_t>(pixels - at, uint64_t(count) * kConvertPixels));
      ok = WriteAll(fd, pieces, size_t(n) * sizeof(U));
      j += count;
      at += n;
      converter_->Written(j);
    }
    converter_->End();
    return ok;
  }
  for (uint32_t at = 0; ok && at < pixels; at += uint32_t(convert_.size())) {
    const uint32_t n = std::min(pixels - at, uint32_t(convert_.size()));
    StoreAll(data + at, convert_.data(), n);
    ok = WriteAll(fd, convert_.data(), size_t(n) * sizeof(U));
  }
  return ok;
}

template <class T, class U>
bool TSingleSpooler<T, U>::GetImageSize(uint32_t index, uint32_t *pixels) {
  if (index >= GetNumberImages()) return false;
  struct stat st {};
  const std::string name = FileName(index);
  if (name.empty() || ::stat(name.c_str(), &st) != 0) return false;
  if (pixels) *pixels = uint32_t(std::min<uint64_t>(uint64_t(st.st_size) / sizeof(U), UINT32_MAX));
  return true;
}

template <class T, class U>
bool TSingleSpooler<T, U>::HasImage(uint32_t index) {
  struct stat st {};
  const std::string name = FileName(index);
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <class T, class U>
bool TSingleSpooler<T, U>::LoadImage(uint32_t index, T *dest, uint32_t pixels) {
  if (!dest || index >= GetNumberImages()) return false;
  const std::string name = FileName(index);
  const int fd = name.empty() ? -1 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  const uint64_t values = ok ? std::min<uint64_t>(pixels, uint64_t(st.st_size) / sizeof(U)) : 0;
  if (ok) {
    if constexpr (std::is_same_v<T, U>) {
      ok = ReadAll(fd, dest, size_t(values * sizeof(U)), 0);
    } else {
      // Read in pieces into dest's own room, widest first, so that no buffer is needed.
      constexpr size_t kChunk = 4096;
      U chunk[kChunk];
      for (uint64_t at = 0; ok && at < values; at += kChunk) {
        const size_t n = size_t(std::min<uint64_t>(kChunk, values - at));
        ok = ReadAll(fd, chunk, n * sizeof(U), at * sizeof(U));
        for (size_t i = 0; ok && i < n; ++i) dest[at + i] = Store<T>(chunk[i]);
      }
    }
  }
  ::close(fd);
  return ok;
}

template <class T, class U>
void TSingleSpooler<T, U>::GetPath(char *dest) {
  if (!dest) return;
  const size_t n = std::min(stem_.size(), kMaxPath);
  std::memcpy(dest, stem_.data(), n);
  dest[n] = '\0';
}

template class TFileMappingSpool<uint8_t>;
template class TFileMappingSpool<uint16_t>;
template class TFileMappingSpool<uint32_t>;
template class TMultiSpooler<uint8_t>;
template class TMultiSpooler<uint16_t>;
template class TMultiSpooler<uint32_t>;
template class TSingleSpooler<uint32_t, uint32_t>;
template class TSingleSpooler<uint32_t, uint16_t>;
template class TSingleSpooler<uint16_t, uint16_t>;
template class TSingleSpooler<uint16_t, uint32_t>;
template class TSingleSpooler<uint8_t, uint8_t>;
