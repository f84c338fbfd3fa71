// One mailbox exchange with a PCI card that answers from the input (fuzz_card.h). The first 16 bytes
// pick the command and the caller's block:
//   0      opcode
//   1-2    block buffer size, little-endian
//   3      bit 0: no block buffer; bit 1: the block holds zeros (else a pattern)
//   4-15   param1, param2, param3, little-endian
// and the rest is the card's side. Whatever the card answers, a status code of the library's comes
// back, a success carries the card's success reply, the block is not touched past its size nor
// (but for the commands that fill or turn it) at all, every reply word is one the card gave or
// 0, and the exchange ends after at most one time-out.
#include <algorithm>
#include <vector>

#include "controller/micro.h"
#include "controller/micro_mailbox.h"
#include "fuzz_card.h"
#include "fuzz_support.h"

namespace {

uint32_t Le32(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

bool CardGave(const qpcam_fuzz::FuzzCard &card, uint32_t word) {
  for (uint32_t given : card.handedOut)
    if (given == word) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kHeader = 16;
  if (size < kHeader) return 0;
  static qpcam_fuzz::FuzzCard *card = new qpcam_fuzz::FuzzCard();

  const qpcam::MicroCommand command{data[0], Le32(data + 4), Le32(data + 8), Le32(data + 12)};
  const size_t bufferSize = size_t{data[1]} | size_t{data[2]} << 8;
  const bool noBuffer = data[3] & 1;
  // Exactly the buffer's size, so ASan sees a write past it.
  std::vector<uint8_t> block(bufferSize);
  for (size_t i = 0; i < block.size(); ++i) block[i] = (data[3] & 2) ? 0 : uint8_t(i * 7 + 1);
  const std::vector<uint8_t> before = block;

  qpcam::MicroMailboxLink link;
  link.device = card;
  link.commandLock = &qpcam::CommandLock(0);
  link.cardInitialised = 1;
  link.commandTimeoutMs = 0;  // a silent card times out after the further polls alone

  card->Answer(data + kHeader, size - kHeader);
  qpcam::MicroReply reply;
  reply.status = reply.value1 = reply.value2 = reply.word3 = 0xDEADBEEF;
  const uint32_t status = qpcam::SendCommand(link, command, reply, noBuffer ? nullptr : block.data(), block.size());

  FUZZ_CHECK(qpcam_fuzz::IsLibraryStatus(status));
  if (status == RC_SUCCESS)
    FUZZ_CHECK(reply.status == (command.opcode | qpcam::kReplySucceeded));
  FUZZ_CHECK(CardGave(*card, reply.status) && CardGave(*card, reply.value1) && CardGave(*card, reply.value2));
  FUZZ_CHECK(reply.word3 == 0);
  // Input bytes answer at most one poll each; past them the card is silent and one wait times out.
  FUZZ_CHECK(card->polls <= size - kHeader + qpcam::kPollsAfterTimeout + 2);

  if (command.opcode == qpcam::kOpI2CBurstRead) {
    // Only the bytes asked for are filled.
    const size_t asked = command.param2 < block.size() ? command.param2 : block.size();
    FUZZ_CHECK(std::equal(block.begin() + asked, block.end(), before.begin() + asked));
  } else if (command.opcode == qpcam::kOpLoadProgramText) {
    // Untouched, or (once the card took the command) its whole words turned round.
    const size_t length = command.param1 < block.size() ? command.param1 : block.size();
    std::vector<uint8_t> turned = before;
    for (size_t i = 0; i < length / 4 * 4; ++i) turned[i] = before[(i & ~size_t{3}) + 3 - (i & 3)];
    FUZZ_CHECK(block == before || block == turned);
  } else {
    FUZZ_CHECK(block == before);
  }
  return 0;
}
