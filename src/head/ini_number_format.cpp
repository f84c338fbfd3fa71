#include "head/ini_number_format.h"

#include <charconv>
#include <climits>
#include <cstdlib>
#include <locale.h>

namespace qpcam::ininum {

namespace {

// The "C" locale as an object, for the _l conversions; made once, never freed (the detach may still
// parse). Null only when the C library cannot make it, and then the process locale is used.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string FormatG(double value) { return FormatG(value, 6); }

std::string FormatG(double value, int significantDigits) {
  // to_chars with a precision is defined as printf's "%.*g" in the "C" locale.
  char text[64];
  if (significantDigits < 1) significantDigits = 1;
  if (significantDigits > 17) significantDigits = 17;
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, significantDigits);
  return std::string(text, result.ptr);
}

std::string FormatFixed(double value, int precision, int width) {
  // A fixed form of a large double can run to 300+ digits.
  char text[512];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
  if (result.ec != std::errc()) return FormatG(value);
  std::string out(text, result.ptr);
  if (static_cast<int>(out.size()) < width) out.insert(0, static_cast<size_t>(width) - out.size(), ' ');
  return out;
}

std::string FormatInt(int64_t value) {
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string FormatUnsigned(uint64_t value) {
  char text[24];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string FormatHex2(uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[value >> 4], kDigits[value & 15]};
}

double ParseDouble(const char *text) {
  if (!text) return 0.0;
  locale_t c = CLocale();
  return c ? strtod_l(text, nullptr, c) : std::strtod(text, nullptr);
}

int32_t ParseInt(const char *text) {
  if (!text) return 0;
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value <= int64_t{INT32_MAX} + 1) value = value * 10 + (*text - '0');
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t ParseUnsigned(const char *text, int base) {
  if (!text) return 0;
  locale_t c = CLocale();
  unsigned long long value = c ? strtoull_l(text, nullptr, base, c) : std::strtoull(text, nullptr, base);
  // strtoul of a 32-bit unsigned long: a value beyond 32 bits saturates.
  bool negative = false;
  for (const char *p = text; *p; ++p) {
    if (IsBlank(*p)) continue;
    negative = *p == '-';
    break;
  }
  unsigned long long magnitude = negative ? 0ULL - value : value;
  if (magnitude > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

int ScanByteTriple(const char *text, uint8_t (&values)[3]) {
  if (!text) return 0;
  const char *p = text;
  int stored = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // ", " in the format: the comma exactly, then any run of blanks (the number skips them too).
      if (*p != ',') break;
      ++p;
    }
    while (IsBlank(*p)) ++p;
    const char *digits = p;
    if (*digits == '+' || *digits == '-') ++digits;
    if (*digits < '0' || *digits > '9') break;
    char *end = nullptr;
    locale_t c = CLocale();
    unsigned long long value = c ? strtoull_l(p, &end, 10, c) : std::strtoull(p, &end, 10);
    values[i] = static_cast<uint8_t>(value);
    ++stored;
    p = end;
  }
  return stored;
}

}  // namespace qpcam::ininum
