// Number text of the head ini, the same under any process locale: the "C" locale's printf and
// strtod forms, made without touching the process locale (other threads use it).
#pragma once

#include <cstdint>
#include <string>

namespace qpcam::ininum {

std::string FormatG(double value);                             // "%g"
// "%.*g" with that many significant digits (1 .. 17; "%.6g" and "%.15g" in the image files).
std::string FormatG(double value, int significantDigits);
std::string FormatFixed(double value, int precision, int width = 0);  // "%*.*f"
std::string FormatInt(int64_t value);                          // "%d", "%ld"
std::string FormatUnsigned(uint64_t value);                    // "%u", "%lu"
std::string FormatHex2(uint8_t value);                         // "%02X"

// strtod of the "C" locale: leading blanks, sign, decimal or hexadecimal forms, inf and nan;
// 0 when nothing converts.
double ParseDouble(const char *text);
// atoi: leading blanks, sign, decimal digits up to the first other character; saturates.
int32_t ParseInt(const char *text);
// strtoul with the given base, cut to 32 bits ("-1" gives 4294967295).
uint32_t ParseUnsigned(const char *text, int base = 10);
// sscanf "%hhu, %hhu, %hhu": stores the values until the first that does not match; returns the
// count stored.
int ScanByteTriple(const char *text, uint8_t (&values)[3]);

}  // namespace qpcam::ininum
