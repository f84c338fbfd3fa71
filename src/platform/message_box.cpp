#include "platform/message_box.h"

#include <array>

#include "core/log.h"

namespace platform {

namespace {

// The buttons of each set, left to right, indexed by the low four bits of the type.
constexpr std::array<std::array<int, 3>, 7> kButtons = {{
    {IDOK, 0, 0},
    {IDOK, IDCANCEL, 0},
    {IDABORT, IDRETRY, IDIGNORE},
    {IDYES, IDNO, IDCANCEL},
    {IDYES, IDNO, 0},
    {IDRETRY, IDCANCEL, 0},
    {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
}};

}  // namespace

int MessageBoxA(const char *text, const char *caption, uint32_t type) {
  const uint32_t set = type & 0xF;
  const uint32_t defaultButton = (type >> 8) & 0xF;
  int answer = 0;
  if (set < kButtons.size()) {
    const auto &buttons = kButtons[set];
    answer = defaultButton < buttons.size() && buttons[defaultButton] != 0 ? buttons[defaultButton] : buttons[0];
  }
  LOG_WARN("MessageBox [%s] %s - answered %d", caption ? caption : "", text ? text : "", answer);
  return answer;
}

}  // namespace platform
