// Reads a FITS file back with CFITSIO's own read routines: the primary image's geometry, its header
// cards as written and its pixels, and the extensions' names and rows.
#pragma once

#include <fitsio.h>

#include <map>
#include <string>
#include <vector>

namespace qpcam::test {

// Holds what one ReadFits call found, as a plain value with no tie to the closed file. Record,
// Count and Value parse the stored card text rather than ask CFITSIO, so tests see the header as
// it was written. Check opened first: it is true only if no CFITSIO call of the read reported an
// error, and other fields may be partly filled when it is false.
struct FitsContent {
  bool opened = false;
  int bitpix = 0;
  std::vector<long> axes;
  std::vector<std::string> records;  // the 80-character header records in order
  std::vector<double> pixels;        // scaled by BZERO/BSCALE as a reader sees them
  std::vector<std::string> extensions;
  std::vector<std::string> irigRows;
  int irigWidth = 0;

  // The record of a key (without HIERARCH), empty when absent.
  std::string Record(const std::string &key) const {
    // The first match wins. A card without '=' keeps its whole text as the name, since substr
    // accepts npos.
    for (const std::string &r : records) {
      std::string name = r.substr(0, r.find('='));
      if (name.rfind("HIERARCH ", 0) == 0) name = name.substr(9);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      if (name == key) return r;
    }
    return {};
  }
  bool Has(const std::string &key) const { return !Record(key).empty(); }
  // Parses names as Record does but visits every card, so a key written twice shows up as 2.
  size_t Count(const std::string &key) const {
    size_t n = 0;
    for (const std::string &r : records) {
      std::string name = r.substr(0, r.find('='));
      if (name.rfind("HIERARCH ", 0) == 0) name = name.substr(9);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      n += name == key;
    }
    return n;
  }
  // The value text of a key: a string without its quotes and trailing blanks, else the number text.
  std::string Value(const std::string &key) const {
    const std::string r = Record(key);
    if (r.empty()) return {};
    std::string v = r.substr(r.find('=') + 1);
    // Looked for before the '/', so a slash inside a quoted string stays part of the value.
    const size_t q = v.find('\'');
    if (q != std::string::npos) {
      std::string out;
      for (size_t i = q + 1; i < v.size(); ++i) {
        // FITS doubles a quote inside a string: 'it''s' reads as it's, and a single quote ends the
        // value.
        if (v[i] == '\'') {
          if (i + 1 < v.size() && v[i + 1] == '\'') {
            out += '\'';
            ++i;
            continue;
          }
          break;
        }
        out += v[i];
      }
      while (!out.empty() && out.back() == ' ') out.pop_back();
      return out;
    }
    v = v.substr(0, v.find('/'));
    const size_t a = v.find_first_not_of(' ');
    const size_t b = v.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
  }
};

inline FitsContent ReadFits(const std::string &path) {
  FitsContent c;
  fitsfile *f = nullptr;
  // CFITSIO routines return at once when status is already set, so an early error survives to the
  // check at the end.
  int status = 0;
  if (fits_open_diskfile(&f, path.c_str(), READONLY, &status) != 0) return c;
  c.opened = true;
  int naxis = 0;
  fits_get_img_param(f, 0, &c.bitpix, &naxis, nullptr, &status);
  c.axes.assign(static_cast<size_t>(naxis), 0);
  if (naxis > 0) fits_get_img_size(f, naxis, c.axes.data(), &status);
  int keys = 0;
  fits_get_hdrspace(f, &keys, nullptr, &status);
  for (int k = 1; k <= keys; ++k) {
    char record[FLEN_CARD] = {};
    fits_read_record(f, k, record, &status);
    c.records.emplace_back(record);
  }
  // No axes means no pixels; otherwise axes 32, 16, 5 give 2560.
  long long total = naxis > 0 ? 1 : 0;
  for (long a : c.axes) total *= a;
  if (total > 0) {
    c.pixels.assign(static_cast<size_t>(total), 0.0);
    int anynul = 0;
    // A double holds 32-bit integers and floats exactly, so tests may compare with ==.
    fits_read_img(f, TDOUBLE, 1, total, nullptr, c.pixels.data(), &anynul, &status);
  }
  int hdus = 0;
  fits_get_num_hdus(f, &hdus, &status);
  for (int h = 2; h <= hdus && status == 0; ++h) {
    int type = 0;
    fits_movabs_hdu(f, h, &type, &status);
    char name[FLEN_VALUE] = {};
    fits_read_key(f, TSTRING, "EXTNAME", name, nullptr, &status);
    c.extensions.emplace_back(std::string(type == ASCII_TBL ? "TABLE:" : "OTHER:") + name);
    long rows = 0;
    fits_get_num_rows(f, &rows, &status);
    char form[FLEN_VALUE] = {};
    fits_read_key(f, TSTRING, "TFORM1", form, nullptr, &status);
    // Skips the format letter: "A27" gives 27. A missing key leaves the buffer zeroed and gives 0.
    c.irigWidth = std::atoi(form + 1);
    for (long r = 1; r <= rows && status == 0; ++r) {
      char text[128] = {};
      char *cell[] = {text};
      int anynul = 0;
      fits_read_col_str(f, 1, r, 1, 1, const_cast<char *>(""), cell, &anynul, &status);
      c.irigRows.emplace_back(text);
    }
  }
  // Closing uses its own status, so it cannot alter the outcome of the read.
  int ignored = 0;
  fits_close_file(f, &ignored);
  if (status != 0) c.opened = false;
  return c;
}

}  // namespace qpcam::test
