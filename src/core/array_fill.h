// Fills every element of a (multi-dimensional) array with one value, and visits its elements in
// memory order: the state record's bulk defaults and their tests share these.
#pragma once

#include <cstddef>

namespace qpcam {

template <class T, class V>
void FillAll(T &element, const V &value) {
  element = static_cast<T>(value);
}
template <class T, size_t N, class V>
void FillAll(T (&array)[N], const V &value) {
  for (T &element : array) FillAll(element, value);
}

template <class T, class F>
void ForEachElement(const T &element, F &&visit) {
  visit(element);
}
template <class T, size_t N, class F>
void ForEachElement(const T (&array)[N], F &&visit) {
  for (const T &element : array) ForEachElement(element, visit);
}

}  // namespace qpcam
