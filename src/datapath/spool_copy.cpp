#include "datapath/spool_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Images below this are copied as usual: the writer finds them in the cache.
constexpr size_t kStreamBytes = size_t{4} << 20;

}  // namespace

void QueueCopy(void *dest, const void *src, size_t bytes) {
#if defined(__SSE2__)
  if (bytes >= kStreamBytes) {
    auto *out = static_cast<char *>(dest);
    const auto *in = static_cast<const char *>(src);
    // Up to the first 64-byte boundary of the destination as usual, then whole lines streamed.
    const size_t head = (64 - reinterpret_cast<uintptr_t>(out) % 64) % 64;
    std::memcpy(out, in, head);
    size_t i = head;
    for (; bytes - i >= 64; i += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 48));
      _mm_stream_si128(reinterpret_cast<__m128i *>(out + i), a);
      _mm_stream_si128(reinterpret_cast<__m128i *>(out + i + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i *>(out + i + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i *>(out + i + 48), d);
    }
    // The streamed stores are seen by the writer's thread once the queue's lock is taken after them.
    _mm_sfence();
    std::memcpy(out + i, in + i, bytes - i);
    return;
  }
#endif
  std::memcpy(dest, src, bytes);
}
