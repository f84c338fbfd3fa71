// DravoHeadEeprom::SaveToIni: through the profile-string calls, so it stays out of the head-image
// target that the simulator links.
#include <string>

#include "head/dravo_head_eeprom.h"
#include "head/head_ini_file.h"
#include "head/ini_number_format.h"

namespace qpcam {

// Returns 1 for a refused path before the ini object exists, so nothing is written then. Later
// write failures do not stop the run: the remaining keys are still attempted and the result is
// asked for once at the end, so a return of 1 can leave a partly written file.
int DravoHeadEeprom::SaveToIni(const char *path) const {
  char full[kPathSize] = {};
  if (!CompletePath(path, full)) return 1;
  THeadIniFile ini(full);
  const auto text = [&](const char *section, const char *key, Text t) { ini.Write(section, key, texts_[t]); };
  const auto number = [&](const char *section, const char *key, int64_t v) { ini.WriteInt(section, key, v); };

  // The marker goes out as a fixed 43, not from the COMMADD field, so a saved file carries it
  // whatever the record holds.
  ini.Write("General", "COMMADD", "43");
  const std::pair<const char *, Text> general[] = {{"IDSTRING", IDSTRING}, {"SVERNO", SVERNO}, {"IVERNO", IVERNO},
                                                   {"DOM", DOM},           {"DATE", DATE},     {"OPERATOR", OPERATOR}};
  for (const auto &[key, t] : general) text("General", key, t);

  const std::pair<const char *, Text> ccd[] = {{"HEAD", HEAD},         {"DEVICE", DEVICE}, {"SENSOR", SENSOR},
                                               {"GRADE", GRADE},       {"FEATURES", FEATURES}, {"CCDNO", CCDNO},
                                               {"HEADBOARD", HEADBOARD}};
  for (const auto &[key, t] : ccd) text("CCD", key, t);
  number("CCD", "COOLER", COOLER);
  number("CCD", "SLOWREADOUT", SLOWREADOUT);
  number("CCD", "FT", FT);
  number("CCD", "PHOTONCOUNTING", PHOTONCOUNTING);
  number("CCD", "REGISTERSIZE", REGISTERSIZE);
  number("CCD", "SLOWFACTOR", SLOWFACTOR);
  number("CCD", "NIMO", NIMO);
  for (int i = 0; i < 2; ++i) {
    // Keys count from 1 while the arrays count from 0: PIXELSIZE[0] is stored as PIXELSIZE1.
    const std::string n = std::to_string(i + 1);
    ini.WriteFloat("CCD", ("PIXELSIZE" + n).c_str(), PIXELSIZE[i]);
    number("CCD", ("FORMAT" + n).c_str(), FORMAT[i]);
  }
  for (int i = 0; i < 4; ++i) number("CCD", ("DUMMIES" + std::to_string(i + 1)).c_str(), DUMMIES[i]);

  // Relies on the enum order: kKeys must list the same names in the same sequence. GATERVER, for
  // example, is six past TUBEDIAM and takes kKeys[6].
  for (int t = TUBEDIAM; t <= PLDVER; ++t) {
    static constexpr const char *kKeys[] = {"TUBEDIAM", "GATEWIDTH", "TUBEOPT", "PCATHODE", "PHOSPHOR",
                                            "PALVER",   "GATERVER",  "DDGVER",  "PLDVER"};
    text("ICCD", kKeys[t - TUBEDIAM], static_cast<Text>(t));
  }
  number("ICCD", "MORVALUCENT", MORVALUCENT);
  number("ICCD", "GENII", GENII);
  number("ICCD", "FILMLESS", FILMLESS);
  number("ICCD", "DDG", DDG);
  number("ICCD", "DirectGate", DirectGate);

  number("OPTICAL", "Points", OpticalPoints);
  // Below four points only the count is stored: three points give Points=3 and no rows.
  if (OpticalPoints >= 4) {
    for (int32_t k = 0; k < OpticalPoints; ++k) {
      std::string row;
      // Column gives 0 past the end of a short column, so each row still has five values.
      for (int c = 0; c < 5; ++c) row += (c ? "," : "") + ininum::FormatG(Column(c, k));
      ini.Write("OPTICAL", std::to_string(k + 1).c_str(), row);
    }
  }
  return ini.WriteFailed() ? 1 : 0;
}

}  // namespace qpcam
