// The description of a multi-file spool that a reader needs ("acquisitionmetadata.ini" in the spool
// folder): data file size, files per folder, image size and area, pixel encoding, compression and
// layout, kept in an in-memory ini document and saved whole. Every operation answers 0 on success and
// 1 on failure; a getter writes its value only on success; a refused write keeps the earlier value.
// Threads: the chain build and the worker that saves the file, which never overlap; no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ISpooledFilesMetadata {
 public:
  virtual ~ISpooledFilesMetadata() = default;
  virtual int SetFileSize(int64_t value) = 0;
  virtual int GetFileSize(int64_t *value) = 0;
  virtual int SetFilesPerDir(int64_t value) = 0;
  virtual int GetFilesPerDir(int64_t *value) = 0;
  virtual int SetImageSizeBytes(int64_t value) = 0;
  virtual int GetImageSizeBytes(int64_t *value) = 0;
  virtual int SetImageCompression(bool value) = 0;
  virtual int GetImageCompression(bool *value) = 0;
  virtual int SetPixelEncoding(int value) = 0;
  virtual int GetPixelEncoding(int *value) = 0;
  virtual int SetStorageLayout(int value) = 0;
  virtual int GetStorageLayout(int *value) = 0;
};

class TSpooledFilesMetadata : public ISpooledFilesMetadata {
 public:
  TSpooledFilesMetadata();
  ~TSpooledFilesMetadata() override;

  // Values are 64-bit: a data file or image of 2 GiB or more is written as it is.
  int SetFileSize(int64_t value) override;
  int GetFileSize(int64_t *value) override;
  int SetFilesPerDir(int64_t value) override;
  int GetFilesPerDir(int64_t *value) override;
  int SetImageSizeBytes(int64_t value) override;
  int GetImageSizeBytes(int64_t *value) override;
  int SetImageCompression(bool value) override;
  int GetImageCompression(bool *value) override;
  int SetPixelEncoding(int value) override;
  int GetPixelEncoding(int *value) override;
  int SetStorageLayout(int value) override;
  int GetStorageLayout(int *value) override;

  // Writes the document as "acquisitionmetadata.ini" in the folder: BOM, " = ", CR LF.
  int SaveFile(const char *folder);
  // folder + "/" (unless it ends with a separator) + "acquisitionmetadata.ini".
  static std::string MetadataFilePath(const char *folder);
  // The bytes SaveFile writes; empty for a document never filled.
  std::string Serialize() const;

  int writeIfGreaterThanZero(const char *section, const char *key, int64_t value);
  int write(const char *section, const char *key, int64_t value);
  int write(const char *section, const char *key, bool value);
  int read(const char *section, const char *key, int64_t *value);

 private:
  int writeString(const char *section, const char *key, const char *value);
  int readString(const char *section, const char *key, std::string *value, size_t maxChars);

  struct Document;
  std::unique_ptr<Document> mp_nivraIniParser;
};
