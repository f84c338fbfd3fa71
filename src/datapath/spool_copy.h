// The producer's copy of an image into a spool queue buffer.
#pragma once

#include <cstddef>

// Copies bytes from src to dest (which do not overlap). A large image is stored past the caches:
// its buffer is read again only after the images queued before it are written, by when the cache
// no longer holds it, and the stores then neither read each line first nor evict what the writer
// and the converter work on.
void QueueCopy(void *dest, const void *src, size_t bytes);
