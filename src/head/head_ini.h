// Reading and writing the head record as a head ini: the "System" section, the head section named
// after the head model, the table sections and the intensifier section. The record's own ini
// operations (EETumaData::ReadHeadIni and friends) come here.
#pragma once

#include <cstdint>
#include <string>

namespace qpcam {

struct EETumaData;
struct TCameraState;
struct THeadIniKey;
class THeadIniFile;

class THeadIni {
 public:
  static int Read(EETumaData &record, const char *path, const TCameraState &state, uint32_t productId);
  static int Write(EETumaData &record, const char *path, const TCameraState &state, uint32_t productId);
  static void ReadIntensifier(EETumaData &record, const char *path, uint32_t productId);
  static void WriteIntensifier(const EETumaData &record, const char *path, uint32_t productId);

  // The reader's rule: splits the "Head" text into the model fields and names the head section.
  static std::string SectionFromHeadText(EETumaData &record, const std::string &head);
  // The writer's rule: the "Head" text and head section built from the model fields.
  static std::string SectionForWriting(const EETumaData &record);
};

}  // namespace qpcam
