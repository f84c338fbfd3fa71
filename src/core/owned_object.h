// Owning pointer to a polymorphic object whose class is only declared where the owner is. The
// creator, which knows the class, supplies the deletion, so the owner's headers need no more than
// a declaration and the object still dies through its virtual destructor.
#pragma once

#include <memory>

namespace qpcam {

template <class T>
struct TObjectDeleter {
  void (*destroy)(T *) = nullptr;
  void operator()(T *object) const {
    if (destroy) destroy(object);
  }
};

template <class T>
using TOwned = std::unique_ptr<T, TObjectDeleter<T>>;

// Takes ownership of an object made with new; T must be complete here.
template <class T>
TOwned<T> Own(T *object) {
  return TOwned<T>(object, TObjectDeleter<T>{[](T *p) { delete p; }});
}

}  // namespace qpcam
