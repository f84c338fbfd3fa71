// The PCI controller's FPGA image load: bytes 0-1 (little-endian) give the length of the card's
// answers that follow (fuzz_card.h), and the rest is the image file. Whatever the file holds and the
// card answers, a status code of the library's comes back, a readable file is never called
// unreadable, a card that takes every step and accepts the image gives a success, and a success means the card was sent the whole file, zero-padded to whole words,
// and its checksum.
#include <string>
#include <string_view>
#include <vector>

#include "controller/micro.h"
#include "fuzz_card.h"
#include "fuzz_support.h"

namespace {
constexpr uint32_t kImageOpcode = 26;  // the card's "take an FPGA image" command

// The answers of a card that takes the command, every word of an image of fileSize bytes and the
// checksum at once, and accepts the image.
std::string AcceptingCard(size_t fileSize) {
  const size_t words = (fileSize + 3) / 4;
  std::string answers(3, '\0');               // registers free, nothing incoming, command taken
  answers.append(2 * (words + (words ? 1 : 0)), '\0');  // each word and the checksum: free, taken
  answers += '\1';                            // the reply is there
  const uint32_t reply[3] = {kImageOpcode | qpcam::kReplySucceeded, 0, 0};
  for (uint32_t word : reply) {
    answers += '\0';
    for (int i = 0; i < 4; ++i) answers += char(word >> (8 * i));
  }
  answers += '\0';                            // handed back
  return answers;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static qpcam_fuzz::FuzzCard *card = new qpcam_fuzz::FuzzCard();
  static const std::string image = qpcam_fuzz::ScratchPath("controller.rbf");
  static qpcam::Micro *micro = [] {
    const std::string ini = qpcam_fuzz::ScratchPath("detector.ini");
    qpcam_fuzz::WriteFile(ini, "[System]\r\nTryDir=1\r\n");
    auto *made = new qpcam::Micro(0, ini.c_str(), card, false);  // owns the card
    made->cardInitialised = 1;
    made->commandTimeoutMs = 0;  // a silent card times out after the further polls alone
    return made;
  }();

  size_t answers = size_t{data[0]} | size_t{data[1]} << 8;
  if (answers > size - 2) answers = size - 2;
  const uint8_t *file = data + 2 + answers;
  const size_t fileSize = size - 2 - answers;
  qpcam_fuzz::WriteFile(image, std::string_view(reinterpret_cast<const char *>(file), fileSize));

  card->Answer(data + 2, answers);
  const uint32_t status = micro->LoadControllerFPGA(image.c_str());
  FUZZ_CHECK(qpcam_fuzz::IsLibraryStatus(status));
  FUZZ_CHECK(status != RC_FPGA_FILE_ERROR);
  if (std::string_view(reinterpret_cast<const char *>(data + 2), answers) == AcceptingCard(fileSize))
    FUZZ_CHECK(status == RC_SUCCESS);
  if (status == RC_SUCCESS) {
    std::vector<uint32_t> expected{kImageOpcode};  // the command, then the words and their sum
    uint32_t sum = 0;
    for (size_t offset = 0; offset < fileSize; offset += 4) {
      uint32_t word = 0;
      for (size_t i = 0; i < 4 && offset + i < fileSize; ++i) word |= uint32_t{file[offset + i]} << (8 * i);
      expected.push_back(word);
      sum += word;
    }
    if (fileSize > 0) expected.push_back(sum);
    FUZZ_CHECK(card->register1 == expected);
  }
  return 0;
}
