/*
 * Counts and logs each lost image; the exchange lets just the first loss after a Reset call the
 * notice.
 */
#include "datapath/spool_loss.h"

#include "core/log.h"

void TSpoolLossCounter::Lost(uint32_t index, const char *why) {
  const uint32_t n = lost_.fetch_add(1, std::memory_order_relaxed) + 1;
  LOG_ERROR("Spooled image %u lost (%s); %u lost in this series", index, why, n);
  if (!posted_.exchange(true, std::memory_order_relaxed) && notice_.post) notice_.post(notice_.context);
}
