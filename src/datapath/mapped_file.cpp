/*
 * Reads and writes files through mapped windows. TMappedFile holds the descriptor and reserves
 * disk blocks, a view maps part of it, and the stream buffer points its get and put areas into one
 * view that it moves along the file. Three numbers tie this together: windowOffset_ places the
 * window, mappingSize_ is the space reserved, and fileLength_ is how much of it is data. The put
 * position has to be noted before its window is unmapped, and the window unmapped before the file
 * is cut to fileLength_.
 */
#include "datapath/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/nivra_exception.h"
#include "platform/paths.h"

namespace qpcam {

namespace {

// Writes at least this long skip the window.
constexpr std::streamsize kDirectWrite = 65536;

// A file shorter than size is made that long with the new blocks reserved: a page of a mapping that
// the disk cannot hold would fault when written.
bool ReserveTo(int fd, uint64_t length, uint64_t size) {
  if (length >= size) return true;
  // The blocks before the length: a file made long first would look whole by its size while the disk
  // holds nothing of it.
  int r;
  do {
    r = posix_fallocate(fd, static_cast<off_t>(length), static_cast<off_t>(size - length));
  } while (r == EINTR);
  if (r == 0) return true;
  // What a part-way reservation added goes; the failure stands either way.
  const int undone = ftruncate(fd, static_cast<off_t>(length));
  (void)undone;
  return false;
}

}  // namespace

TMappedFile::TMappedFile(const char *name, uint32_t accessMode, uint64_t mappingSize)
    : name_(name ? name : ""), access_(accessMode), mappingSize_(mappingSize) {}

TMappedFile::~TMappedFile() { Close(); }

// Opens the descriptor and settles the mapping size; no memory is mapped here, mapped_ merely lets
// views do so later. With 100 bytes on disk and a mapping size of 200, read-only access fails with
// kCannotMap, while read-write reserves bytes 100 to 199.
bool TMappedFile::Open() {
  if (fd_ >= 0) {
    status_ = kOk;
    return true;
  }
  int flags = O_CLOEXEC;
  if (access_ == kRead)
    flags |= O_RDONLY;
  else if (access_ == kCreate)
    flags |= O_RDWR | O_CREAT | O_TRUNC;
  else
    flags |= O_RDWR | O_CREAT;
  const std::string disk = platform::ToDiskPath(name_);
  fd_ = ::open(disk.c_str(), flags, 0644);
  if (fd_ < 0) {
    status_ = kCannotOpen;
    return false;
  }
  struct stat st;
  bool ok = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    // Zero means the whole file as it stands, so kCreate, which has just emptied the file, needs a
    // size of its own or fails below.
    if (mappingSize_ == 0) mappingSize_ = length;
    if (mappingSize_ == 0) {
      ok = false;  // nothing to map, as an empty mapping of an empty file
    } else if (length < mappingSize_) {
      // The mapping makes a shorter file as long as itself.
      ok = access_ != kRead && ReserveTo(fd_, length, mappingSize_);
    }
  }
  if (!ok) {
    ::close(fd_);
    fd_ = -1;
    status_ = kCannotMap;
    return false;
  }
  mapped_ = true;
  status_ = kOk;
  return true;
}

bool TMappedFile::Grow(uint64_t size) {
  if (fd_ < 0 || access_ == kRead) return false;
  struct stat st;
  if (fstat(fd_, &st) != 0 || !ReserveTo(fd_, static_cast<uint64_t>(st.st_size), size)) return false;
  mappingSize_ = std::max(mappingSize_, size);
  return true;
}

bool TMappedFile::WriteAt(uint64_t offset, const void *data, size_t bytes) {
  // Testing the offset first keeps the subtraction from wrapping: with a mapping of 100, 20 bytes
  // at offset 90 exceed the 10 left and are refused.
  if (fd_ < 0 || access_ == kRead || offset > mappingSize_ || bytes > mappingSize_ - offset) return false;
  const char *p = static_cast<const char *>(data);
  for (size_t done = 0; done < bytes;) {
    const ssize_t w = pwrite(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool TMappedFile::SyncData() { return fd_ >= 0 && fdatasync(fd_) == 0; }

bool TMappedFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mapped_ = false;
  status_ = kOk;
  return true;
}

void LockViewFlushes(size_t elementSize, bool lock) {
  // The array is not deleted, so a flush during static destruction still finds its mutex. The
  // thread that locks must also be the one that unlocks.
  static std::mutex *locks = new std::mutex[3];
  std::mutex &m = locks[elementSize == 1 ? 0 : elementSize == 2 ? 1 : 2];
  if (lock)
    m.lock();
  else
    m.unlock();
}

bool MapFileRange(const TMappedFile &file, uint64_t byteOffset, uint64_t byteCount, bool writable, void *&base,
                  size_t &length, size_t &lead) {
  const long page = sysconf(_SC_PAGESIZE);
  const uint64_t granularity = page > 0 ? static_cast<uint64_t>(page) : 4096;
  // A view must lie inside the mapping: a page beyond the file's end faults when touched.
  if (byteCount == 0 || byteOffset > file.mappingSize() || byteCount > file.mappingSize() - byteOffset) return false;
  if (writable && !file.writable()) return false;
  // mmap takes only page-aligned offsets. With 4096-byte pages, 500 bytes at 10000 map from 8192
  // with lead 1808 and length 2308; the data starts at base + lead, but flushing and unmapping use
  // base.
  const uint64_t aligned = byteOffset - byteOffset % granularity;
  lead = static_cast<size_t>(byteOffset - aligned);
  length = lead + static_cast<size_t>(byteCount);
  void *p = mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, file.descriptor(),
                 static_cast<off_t>(aligned));
  if (p == MAP_FAILED) return false;
  base = p;
  return true;
}

bool FlushFileRange(void *base, size_t length, bool wait) {
  return msync(base, length, wait ? MS_SYNC : MS_ASYNC) == 0;
}

// Only advice: a kernel that ignores it reads around as before.
void AdviseNoReadAround(void *base, size_t length) { madvise(base, length, MADV_RANDOM); }

void UnmapFileRange(void *base, size_t length) { munmap(base, length); }

using Lock = std::lock_guard<TCriticalSection>;

TNivraFileMap_streambuf::TNivraFileMap_streambuf(uint32_t windowSize, uint32_t growth) { Configure(windowSize, growth); }

// Destroying file_ alone would leave the reserved tail on disk; close cuts it off.
TNivraFileMap_streambuf::~TNivraFileMap_streambuf() { close(); }

void TNivraFileMap_streambuf::Configure(uint32_t windowSize, uint32_t growth) {
  windowSize_ = windowSize > 0 ? windowSize : 1;
  // Growth is at least one window, so a mapping grown to windowOffset_ + growth_ holds the window
  // placed there.
  growth_ = std::max(windowSize_, growth);
  name_.clear();
  file_.reset();
  view_.reset();
  windowOffset_ = 0;
  failed_ = 0;
  throw_ = 1;
}

// The mark is set before the throw and stays until the next open; meanwhile sync, overflow and
// underflow refuse to work.
void TNivraFileMap_streambuf::Fail(const char *text, uint32_t code) {
  failed_ = 1;
  throw TNivraException(text, code);
}

int TNivraFileMap_streambuf::open(const char *name, std::ios_base::openmode mode) {
  Lock lock(lock_);
  failed_ = 0;
  if (!name) Fail("Filename is null", 100);
  name_ = name;
  mode_ = mode;
  writing_ = (mode & (std::ios_base::out | std::ios_base::trunc)) ? 1 : 0;
  viewAccess_ = writing_;
  if ((mode & std::ios_base::in) && !(mode & std::ios_base::out)) {
    struct stat st;
    if (::stat(platform::ToDiskPath(name_).c_str(), &st) != 0)
      Fail("Cannot open file for read only - does not exist", 7);
  }
  // Measured before mapping, because the reservation lengthens the file and its size on disk then
  // no longer tells how much is data.
  MeasureFile();
  mappingSize_ = writing_ ? std::max<uint64_t>(growth_, fileLength_) : fileLength_;
  windowOffset_ = (mode & std::ios_base::ate) ? fileLength_ : 0;
  return OpenMapping();
}

void TNivraFileMap_streambuf::MeasureFile() {
  const std::string disk = platform::ToDiskPath(name_);
  fileLength_ = 0;
  // The file is emptied here because OpenMapping uses kReadWrite, which keeps existing contents.
  if (mode_ & std::ios_base::trunc) {
    std::filebuf empty;
    if (empty.open(disk, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary)) empty.close();
    return;
  }
  std::ifstream in(disk, std::ios_base::in | std::ios_base::binary);
  if (!in) return;
  in.seekg(0, std::ios_base::end);
  const std::streamoff end = in.tellg();
  fileLength_ = end > 0 ? static_cast<uint64_t>(end) : 0;
}

int TNivraFileMap_streambuf::OpenMapping() {
  UnmapWindow();
  CloseMapping();
  file_ = std::make_unique<TMappedFile>(name_.c_str(), writing_ ? TMappedFile::kReadWrite : TMappedFile::kRead, mappingSize_);
  if (!file_->Open()) {
    file_.reset();
    Fail("Error opening File Map", 10001);
  }
  return MapWindow();
}

// Places the window at windowOffset_ and points the stream areas into it. With a 4 MiB window and
// 24 MiB growth, a writing window at 20 MiB just fits the first mapping; at 24 MiB it would end at
// 28, so the mapping grows to 48. A reading window is shortened to what is left of the file.
int TNivraFileMap_streambuf::MapWindow() {
  windowLength_ = windowSize_;
  if (windowOffset_ + windowSize_ > mappingSize_) {
    if (writing_) {
      GrowMapping(windowOffset_ + growth_);
    } else {
      windowLength_ = static_cast<uint32_t>(mappingSize_ > windowOffset_ ? mappingSize_ - windowOffset_ : 0);
    }
  }
  UnmapWindow();
  view_ = std::make_unique<TMappedFileView<char>>(file_.get(), windowOffset_, windowLength_, viewAccess_ == 1);
  view_->waitForDisk = false;
  view_->noReadAround = writing_ != 0;
  if (!view_->Map()) {
    view_.reset();
    Fail("Error opening File Map VIEW", 10000);
  }
  windowBase_ = view_->data();
  if (writing_)
    setp(windowBase_, windowBase_ + windowLength_);
  else
    setp(nullptr, nullptr);
  // Reserved bytes beyond fileLength_ stay out of the get area, since they are not data yet.
  const uint64_t readable = fileLength_ > windowOffset_ ? fileLength_ - windowOffset_ : 0;
  setg(windowBase_, windowBase_, windowBase_ + std::min<uint64_t>(readable, windowLength_));
  return 0;
}

// The file grows where it is open; the window mapped so far stays valid.
void TNivraFileMap_streambuf::GrowMapping(uint64_t size) {
  mappingSize_ = size;
  if (file_ && file_->Grow(size)) return;
  // The put position can be noted only while the window exists; CloseMapping then cuts the file to
  // it, so data written before the failure stays in the file.
  NoteWritten();
  UnmapWindow();
  CloseMapping();
  Fail("Error opening File Map", 10001);
}

// Writes at the put position through the descriptor, then moves that position past the data. With
// the stream's sizes, 30 MiB written from 0 needs 34 including the next window, so the mapping
// first grows from 24 to 54 MiB.
void TNivraFileMap_streambuf::WriteThrough(const char *data, uint64_t n) {
  NoteWritten();
  const uint64_t at = PutPosition();
  const uint64_t end = at + n;
  // Reserved first, and with room for the window that follows, as MapWindow grows the mapping.
  if (end + windowSize_ > mappingSize_) GrowMapping(end + growth_);
  for (uint64_t done = 0; done < n;) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(n - done, size_t{1} << 30));
    const ssize_t w = pwrite(file_->descriptor(), data + done, piece, static_cast<off_t>(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) Fail("Error flushing File Map View", 10000);
    done += static_cast<uint64_t>(w);
  }
  // Only out is passed: fileLength_ may still lie before end, and SeekTo refuses a get position
  // beyond it. SeekTo raises fileLength_ itself.
  SeekTo(static_cast<int64_t>(end), std::ios_base::out);
}

// Raises the logical length to the put position and never lowers it, so seeking back keeps the
// earlier end. With the put area cleared it does nothing, hence it must run before UnmapWindow.
void TNivraFileMap_streambuf::NoteWritten() {
  if (writing_ && windowBase_ && pptr()) fileLength_ = std::max(fileLength_, PutPosition());
}

void TNivraFileMap_streambuf::UnmapWindow() {
  view_.reset();
  windowBase_ = nullptr;
  setp(nullptr, nullptr);
  setg(nullptr, nullptr, nullptr);
}

// Callers unmap the window first, because a mapped page beyond the cut would fault when touched.
// Without a file it returns at once, so closing twice does no harm.
void TNivraFileMap_streambuf::CloseMapping() {
  if (!file_) return;
  file_->Close();
  // The mapping grew ahead of the data; the file keeps only what was written.
  if (writing_) {
    const std::string disk = platform::ToDiskPath(name_);
    const int fd = ::open(disk.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      if (ftruncate(fd, static_cast<off_t>(fileLength_)) != 0) failed_ = 1;
      ::close(fd);
    }
  }
  file_.reset();
}

int TNivraFileMap_streambuf::close() {
  Lock lock(lock_);
  NoteWritten();
  UnmapWindow();
  CloseMapping();
  return 0;
}

// Starts the write-out and, when writing, moves the window to begin at the put position, which
// leaves overflow a whole window of room.
int TNivraFileMap_streambuf::sync() {
  Lock lock(lock_);
  if (failed_) return -1;
  if (!view_) return 0;
  if ((mode_ & std::ios_base::out) && !view_->Flush()) Fail("Error flushing File Map View", 10000);
  if (writing_ && pptr()) windowOffset_ = PutPosition();
  // Cleared because windowOffset_ has moved: with 3 MiB written from offset 0, PutPosition would
  // now give 3 + 3 = 6 MiB, and a failing GrowMapping would note that as the file's length.
  setp(nullptr, nullptr);
  if (writing_) fileLength_ = std::max(fileLength_, windowOffset_);
  return MapWindow();
}

TNivraFileMap_streambuf::int_type TNivraFileMap_streambuf::overflow(int_type ch) {
  // sync takes the lock again, and xsputn already holds it when calling here, so TCriticalSection
  // has to be re-entrant.
  Lock lock(lock_);
  if (traits_type::eq_int_type(ch, traits_type::eof()) || failed_ || !view_ || !writing_) return traits_type::eof();
  sync();
  if (pptr() == epptr()) return traits_type::eof();
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize TNivraFileMap_streambuf::xsputn(const char *data, std::streamsize n) {
  Lock lock(lock_);
  if (n >= kDirectWrite && writing_ && !failed_ && view_ && pptr()) {
    WriteThrough(data, static_cast<uint64_t>(n));
    return n;
  }
  std::streamsize written = 0;
  // With 10 bytes of room and 100 to write, 10 are copied, overflow moves the window and stores
  // one, and the other 89 are copied. A refused overflow ends the loop with a short count.
  while (written < n) {
    const std::streamsize room = pptr() ? epptr() - pptr() : 0;
    if (room > 0) {
      const std::streamsize c = std::min(room, n - written);
      std::memcpy(pptr(), data + written, static_cast<size_t>(c));
      pbump(static_cast<int>(c));
      written += c;
    } else {
      if (traits_type::eq_int_type(overflow(traits_type::to_int_type(data[written])), traits_type::eof())) break;
      ++written;
    }
  }
  return written;
}

TNivraFileMap_streambuf::int_type TNivraFileMap_streambuf::underflow() {
  Lock lock(lock_);
  if (failed_ || !view_) return traits_type::eof();
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A 10 MiB file read through 4 MiB windows continues at 4 and 8 MiB, then ends at 10.
  // NoteWritten comes before the end test so that bytes just put count as readable. That test also
  // keeps MapWindow from asking for an empty view, which would throw.
  const uint64_t offset = windowOffset_ + static_cast<uint64_t>(gptr() - eback());
  NoteWritten();
  if (offset >= fileLength_) return traits_type::eof();
  setp(nullptr, nullptr);
  windowOffset_ = offset;
  MapWindow();
  if (gptr() >= egptr()) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

TNivraFileMap_streambuf::pos_type TNivraFileMap_streambuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                                   std::ios_base::openmode which) {
  Lock lock(lock_);
  const pos_type refused = pos_type(off_type(-1));
  if (!view_) return refused;
  int64_t target;
  if (dir == std::ios_base::beg) {
    if (off < 0) return refused;
    target = off;
  } else if (dir == std::ios_base::cur) {
    // Get and put pointers move separately within the window; when both are named, a relative move
    // starts from the put position.
    const uint64_t at = (which & std::ios_base::out) && pptr()
                            ? PutPosition()
                            : windowOffset_ + static_cast<uint64_t>(gptr() ? gptr() - eback() : 0);
    target = static_cast<int64_t>(at) + off;
  } else if (dir == std::ios_base::end) {
    NoteWritten();
    target = static_cast<int64_t>(fileLength_) + off;
  } else {
    return refused;
  }
  if (target < 0) return refused;
  const int64_t r = SeekTo(target, which);
  return r < 0 ? refused : pos_type(off_type(r));
}

TNivraFileMap_streambuf::pos_type TNivraFileMap_streambuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  Lock lock(lock_);
  const off_type target = off_type(pos);
  if (!view_ || target < 0) return pos_type(off_type(-1));
  const int64_t r = SeekTo(target, which);
  return r < 0 ? pos_type(off_type(-1)) : pos_type(off_type(r));
}

int64_t TNivraFileMap_streambuf::SeekTo(int64_t target, std::ios_base::openmode which) {
  const uint64_t t = static_cast<uint64_t>(target);
  NoteWritten();
  if ((which & std::ios_base::in) && t > fileLength_) return -1;
  // A target exactly at the window's end counts as outside, so even asking for the position of a
  // full put area maps the next window.
  if (t >= windowOffset_ && t < windowOffset_ + windowLength_) {
    const uint64_t within = t - windowOffset_;
    if (writing_) {
      setp(windowBase_, windowBase_ + windowLength_);
      pbump(static_cast<int>(within));
      // Seeking past the end while writing extends the logical length by itself: from 100 to 500,
      // closing leaves 500 bytes even if nothing is put there.
      fileLength_ = std::max(fileLength_, t);
    }
    const uint64_t readable = fileLength_ > windowOffset_ ? std::min<uint64_t>(fileLength_ - windowOffset_, windowLength_) : 0;
    setg(windowBase_, windowBase_ + std::min(within, readable), windowBase_ + readable);
    return target;
  }
  if (writing_) {
    if (!view_->Flush()) Fail("Error flushing File Map View", 10000);
    fileLength_ = std::max(fileLength_, t);
  } else if (t >= mappingSize_) {
    return -1;
  }
  windowOffset_ = t;
  setp(nullptr, nullptr);
  MapWindow();
  return target;
}

TNivraFileMap_fstream::TNivraFileMap_fstream(const char *name)
    : std::iostream(nullptr), buffer_(std::make_unique<TNivraFileMap_streambuf>(kWindowSize, kGrowth)) {
  // The base was built without a buffer, as buffer_ did not exist yet; attaching it also clears
  // the badbit set by the null buffer.
  rdbuf(buffer_.get());
  if (open(name, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary) != 0) setstate(std::ios_base::failbit);
}

TNivraFileMap_fstream::~TNivraFileMap_fstream() {
  if (close() != 0) setstate(std::ios_base::failbit);
  // Detached because the stream base outlives buffer_, which is destroyed right after this body.
  rdbuf(nullptr);
}

int TNivraFileMap_fstream::open(const char *name, std::ios_base::openmode mode) {
  // The constructor already opens a file, so opening another one needs a close first.
  if (buffer_->is_open()) {
    setstate(std::ios_base::failbit);
    return -1;
  }
  return buffer_->open(name, mode);
}

int TNivraFileMap_fstream::close() {
  if (buffer_->close() != 0) {
    setstate(std::ios_base::failbit);
    return -1;
  }
  return 0;
}

}  // namespace qpcam
