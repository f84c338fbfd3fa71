// The XML block of a multi-channel file: per channel kind a group element, the group of the filled
// channel holding the image's metadata that the text records do not carry. Built on a TinyXML
// document with a stack of open elements and printed on one line without indentation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlNode;

namespace qpcam {

class TFernoImage;

class TQmfDataXML {
 public:
  // The document with its declaration (version "1.0"), as the only open entry.
  TQmfDataXML();
  virtual ~TQmfDataXML();
  TQmfDataXML(const TQmfDataXML &) = delete;
  TQmfDataXML &operator=(const TQmfDataXML &) = delete;

  void OpenElement(const char *name);
  void CloseElement();
  void AddInt(const char *name, int64_t value);
  void AddFloat(const char *name, float value);  // "%.6g"
  void AddTickInterval(double value);             // "%.6g"
  void AddText(const char *name, const std::string &text);
  // The document as TinyXML prints it in stream mode.
  std::string Print() const;

 private:
  void AddValue(const char *name, const std::string &text);
  std::unique_ptr<TiXmlDocument> document_;
  std::vector<TiXmlNode *> stack_;
};

// The whole block for the kind that holds data: "Signals", "References", "Backgrounds", "Lives",
// "Sources", the filled group holding the image's element.
std::string BuildQmfXml(const TFernoImage *image, uint16_t dataKind);

}  // namespace qpcam
