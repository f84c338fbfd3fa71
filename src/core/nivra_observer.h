// Observer and progress interfaces, and their implementations that forward to a host's C callback
// with the host's context first. Notify runs on the caller's thread; the objects have no lock.
#pragma once

namespace NivraUtility {

// A host function told of a change: called with its context only.
using TNivraObserverFunction = int (*)(void *context);
// A host function told of progress: (context, percent, text).
using TNivraProgressFunction = int (*)(void *context, int percent, const char *text);

class TNivraObserver {
 public:
  virtual ~TNivraObserver() = default;
  virtual int Notify() = 0;
};

// Heap object of the observer registration: one per host function and context.
class TNivraObserverCallBack : public TNivraObserver {
 public:
  TNivraObserverCallBack(TNivraObserverFunction function, void *context) : function_(function), context_(context) {}
  ~TNivraObserverCallBack() override = default;
  // The callback's answer; 0 when there is no callback.
  int Notify() override;

  TNivraObserverFunction function() const { return function_; }
  void *context() const { return context_; }

 private:
  TNivraObserverFunction function_;
  void *context_;
};

// Progress interface: one operation. Reporters hold it by pointer and never delete it.
class TNivraProgress {
 public:
  virtual int Notify(int percent, const char *text) = 0;

 protected:
  ~TNivraProgress() = default;
};

// Stack object through which the firmware and intensifier exports report to a host callback.
class TSDKNivraProgress final : public TNivraProgress {
 public:
  TSDKNivraProgress(TNivraProgressFunction function, void *context) : function_(function), context_(context) {}
  // The callback's answer; 0 when there is no callback.
  int Notify(int percent, const char *text) override;

 private:
  TNivraProgressFunction function_;
  void *context_;
};

}  // namespace NivraUtility
