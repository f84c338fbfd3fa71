// The queue in front of a spooler chain: the producer (the device's event thread through the
// spooled store) hands an image over and goes on; the worker of the element type writes it to the
// inner spooler. One worker serves several dispatches; every entry carries its dispatch.
// 16- and 32-bit dispatches copy each image into a queue buffer made with the chain, because the
// ring refills a slot while the disk may still be behind; the byte dispatch of a compressed chain
// queues the compressor's own buffers (one more of them than its entries).
// Every wait is bounded by the worker's progress: a worker that writes nothing for kStallMs is
// taken as stuck, and what then cannot be queued is dropped and counted, never written wrong.
// Threads: SaveImage on the producer; Run on the worker; LoadImage/GetNumberImages on host threads;
// Finish on the producer or the host; Reset/destruction on the host with no producer running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/log.h"
#include "core/nivra_thread.h"
#include "datapath/legacy_spooler.h"
#include "datapath/spool_copy.h"
#include "datapath/spool_loss.h"

template <class T>
class TSpoolerDispatch;

template <class T>
class TSpoolerDispatchThread : public qpcam::TNivraThreadRoutine {
 public:
  static constexpr uint32_t kStallMs = 10000;

  struct Entry {
    uint32_t index = 0xFFFFFFFFu;
    const T *data = nullptr;
    uint32_t pixels = 0;
    TSpoolerDispatch<T> *owner = nullptr;
    Entry *next = nullptr;
    bool inUse = false;
  };

  TSpoolerDispatchThread() { thread_ = std::make_unique<qpcam::TNivraThread>(this); }
  // Stops the worker and waits for it (bounded); a worker still stuck in a write is left its object.
  ~TSpoolerDispatchThread() override { Stop(); }
  TSpoolerDispatchThread(const TSpoolerDispatchThread &) = delete;
  TSpoolerDispatchThread &operator=(const TSpoolerDispatchThread &) = delete;

  // False when no thread runs the worker: a chain on it would never be written.
  bool started() const { return thread_ && thread_->started(); }

  // True when the worker has left Run (or never ran).
  bool Stop() {
    if (!started()) return true;
    std::unique_lock<std::mutex> hold(lock_);
    stop_ = true;
    work_.notify_all();
    const bool done = WaitWhile(hold, [&] { return !exited_; });
    hold.unlock();
    if (!done) {
      LOG_ERROR("TSpoolerDispatchThread - the spool writer does not stop; its thread is left running");
      return false;
    }
    thread_.reset();
    return true;
  }

  void Run() override {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
      if (!head_) {
        work_.wait(hold);
        continue;
      }
      Entry *e = head_;
      head_ = e->next;
      if (!head_) tail_ = nullptr;
      e->next = nullptr;
      current_ = e;
      hold.unlock();
      TSpoolerDispatch<T> *owner = e->owner;
      owner->WriteEntry(*e);
      hold.lock();
      e->inUse = false;
      --owner->pending_;
      current_ = nullptr;
      ++progress_;
      freed_.notify_all();
    }
    exited_ = true;
    freed_.notify_all();
  }

 private:
  friend class TSpoolerDispatch<T>;

  // Waits on freed_ while busy() holds, as long as the worker keeps writing; false on a stall.
  template <class Busy>
  bool WaitWhile(std::unique_lock<std::mutex> &hold, Busy busy) {
    uint64_t seen = progress_;
    auto since = std::chrono::steady_clock::now();
    while (busy()) {
      freed_.wait_for(hold, std::chrono::milliseconds(50));
      if (progress_ != seen) {
        seen = progress_;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(kStallMs)) {
        return !busy();
      }
    }
    return true;
  }

  void Link(Entry *e) {
    e->next = nullptr;
    if (tail_) tail_->next = e; else head_ = e;
    tail_ = e;
  }
  // Unlinks the pending entries of owner; the one being written stays with the worker.
  void Unlink(TSpoolerDispatch<T> *owner) {
    Entry *prev = nullptr;
    for (Entry *e = head_; e;) {
      Entry *next = e->next;
      if (e->owner == owner) {
        if (prev) prev->next = next; else head_ = next;
        if (tail_ == e) tail_ = prev;
        e->next = nullptr;
        e->inUse = false;
        --owner->pending_;
      } else {
        prev = e;
      }
      e = next;
    }
    freed_.notify_all();
  }

  std::mutex lock_;  // guards the list, the entries' links and in-use flags, pending_ and progress_
  std::condition_variable work_;
  std::condition_variable freed_;  // an entry freed, or the worker left
  Entry *head_ = nullptr;
  Entry *tail_ = nullptr;
  Entry *current_ = nullptr;  // being written, off the list
  uint64_t progress_ = 0;
  bool stop_ = false;
  bool exited_ = false;
  std::unique_ptr<qpcam::TNivraThread> thread_;
};

template <class T>
class TSpoolerDispatch : public TLegacySpooler<T> {
 public:
  // copyPixels: the room of each queue buffer (0 queues the producer's pointers, which must stay
  // unchanged until written). Throws std::bad_alloc.
  TSpoolerDispatch(TLegacySpooler<T> *inner, TSpoolerDispatchThread<T> *worker, uint32_t entries,
                   uint32_t copyPixels, TSpoolLossCounter *losses)
      : inner_(inner), worker_(worker), entries_(entries ? entries : 1), copyPixels_(copyPixels), losses_(losses) {
    // Zeroed, so touched: the pages are the process's before the first image, which would
    // otherwise take each page's first-use fault inside the producer's copy.
    if (copyPixels_) buffers_.reset(new T[size_t(copyPixels_) * entries_.size()]());
  }
  ~TSpoolerDispatch() override { (void)Drain(); }
  TSpoolerDispatch(const TSpoolerDispatch &) = delete;
  TSpoolerDispatch &operator=(const TSpoolerDispatch &) = delete;

  bool SaveImage(uint32_t index, const T *data, uint32_t pixels) override {
    using Entry = typename TSpoolerDispatchThread<T>::Entry;
    if (!data || (copyPixels_ && pixels > copyPixels_)) {
      Lose(index, "not queued: no pixels or more than the queue holds");
      return false;
    }
    Entry *free = nullptr;
    {
      std::unique_lock<std::mutex> hold(worker_->lock_);
      auto findFree = [&] {
        for (Entry &e : entries_)
          if (!e.inUse) return &e;
        return static_cast<Entry *>(nullptr);
      };
      worker_->WaitWhile(hold, [&] { return !(free = findFree()); });
      if (!free) {
        hold.unlock();
        Lose(index, "the spool writer is stalled and the queue is full");
        return false;
      }
      free->inUse = true;  // reserved: only this producer fills it, and no reader takes it yet
      free->owner = this;
      free->index = 0xFFFFFFFFu;
      free->data = nullptr;
      ++pending_;
    }
    const T *queued = data;
    if (copyPixels_) {
      T *buffer = buffers_.get() + size_t(free - entries_.data()) * copyPixels_;
      QueueCopy(buffer, data, size_t(pixels) * sizeof(T));
      queued = buffer;
    }
    {
      std::lock_guard<std::mutex> hold(worker_->lock_);
      free->index = index;
      free->data = queued;
      free->pixels = pixels;
      worker_->Link(free);
      worker_->work_.notify_one();
    }
    accepted_.store(index + 1, std::memory_order_release);
    return true;
  }

  bool GetImageSize(uint32_t index, uint32_t *pixels) override { return inner_->GetImageSize(index, pixels); }
  bool HasImage(uint32_t index) override { return inner_->HasImage(index); }
  void GetPath(char *dest) override { inner_->GetPath(dest); }
  uint32_t GetNumberImages() override { return accepted_.load(std::memory_order_acquire); }

  bool LoadImage(uint32_t index, T *dest, uint32_t pixels) override {
    if (!dest || index >= GetNumberImages()) return false;
    {
      std::lock_guard<std::mutex> hold(worker_->lock_);
      for (auto &e : entries_) {
        if (e.inUse && e.owner == this && e.index == index && e.data) {
          if (e.pixels > pixels) return false;
          std::memcpy(dest, e.data, size_t(e.pixels) * sizeof(T));
          return true;
        }
      }
    }
    return inner_->LoadImage(index, dest, pixels);
  }

  // Writes the queue, then closes the inner spooler's files. A second call finds nothing to do.
  void Finish() override {
    std::lock_guard<std::mutex> once(finishLock_);
    {
      std::unique_lock<std::mutex> hold(worker_->lock_);
      if (!worker_->WaitWhile(hold, [&] { return pending_ != 0; }))
        LOG_ERROR("TSpoolerDispatch::Finish - the spool writer is stalled; %u images not written", pending_);
    }
    inner_->Finish();
    // Saved once, but gone with a file that did not close: as lost as an image never written.
    const uint32_t lost = inner_->TakeLostOnClose();
    const uint32_t last = accepted_.load(std::memory_order_acquire);
    for (uint32_t k = 0; k < lost; ++k) Lose(last > lost ? last - lost + k : k, "its file did not close");
  }

  void Reset() override {
    (void)Drain();
    accepted_.store(0, std::memory_order_release);
    {
      std::lock_guard<std::mutex> hold(worker_->lock_);
      for (auto &e : entries_) {
        if (!e.inUse) e.index = 0xFFFFFFFFu;
      }
    }
    if (losses_) losses_->Reset();
    inner_->Reset();
  }

  // Drops what is still queued and waits until the worker is done with this dispatch. False when
  // the worker is stuck in one of its writes: the spoolers behind must then be kept.
  bool Drain() {
    std::unique_lock<std::mutex> hold(worker_->lock_);
    worker_->Unlink(this);
    return worker_->WaitWhile(hold, [&] { return pending_ != 0; });
  }

  uint32_t Lost() const { return losses_ ? losses_->Count() : 0; }

 private:
  friend class TSpoolerDispatchThread<T>;

  // On the worker, without its lock.
  void WriteEntry(const typename TSpoolerDispatchThread<T>::Entry &e) {
    bool saved = false;
    try {
      saved = inner_->SaveImage(e.index, e.data, e.pixels);
    } catch (...) {
      saved = false;
    }
    if (!saved) Lose(e.index, "not written");
  }
  void Lose(uint32_t index, const char *why) {
    if (losses_) losses_->Lost(index, why);
  }

  TLegacySpooler<T> *inner_;  // not owned
  TSpoolerDispatchThread<T> *worker_;  // not owned: the manager's
  std::vector<typename TSpoolerDispatchThread<T>::Entry> entries_;
  uint32_t copyPixels_;
  std::unique_ptr<T[]> buffers_;
  TSpoolLossCounter *losses_;  // not owned
  std::atomic<uint32_t> accepted_{0};
  uint32_t pending_ = 0;  // entries in use, under the worker's lock
  std::mutex finishLock_;
};
