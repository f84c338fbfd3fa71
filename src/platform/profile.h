// The profile-string calls for ini files, with the semantics the Windows calls have (see
// docs in the implementation). Every ini of the system goes through these, except the spool
// metadata ini. Thread-safe within the process.
#pragma once

#include <cstdint>

namespace platform {

// Copies the value (or the default, trimmed of trailing blanks) into buffer, cut at size - 1;
// returns the characters copied. A null section lists the section names, a null key the keys of the
// section: each name terminated, the list ending with one more terminator (cut at size - 2).
uint32_t GetPrivateProfileStringA(const char *section, const char *key, const char *defaultValue,
                                  char *buffer, uint32_t size, const char *path);

// An optional sign and decimal digits up to the first other character; the default when the key
// is missing.
int32_t GetPrivateProfileIntA(const char *section, const char *key, int32_t defaultValue, const char *path);

// Creates file and section when missing, replaces a key's value in place, appends new keys at the end
// of their section and new sections at the end of the file. A null value deletes the key, a null
// key the section. Returns false when the file cannot be written, and refuses (false) a text that
// would read back as something else: a line break anywhere, '=' in a key, ']' in a section, a key
// that begins with '[' or ';'.
bool WritePrivateProfileStringA(const char *section, const char *key, const char *value, const char *path);

// The section names, as GetPrivateProfileStringA with a null section.
uint32_t GetPrivateProfileSectionNamesA(char *buffer, uint32_t size, const char *path);

// Drops the parsed texts kept between calls: the next call of each file reads it afresh. For
// harnesses that rewrite a file in place faster than its modification time moves.
void ForgetCachedProfiles();

}  // namespace platform
