/*
 * Builds the metadata block as a TinyXML tree and prints it to a string. A stack of open elements
 * gives the insertion point: each new node goes under the top entry, so every OpenElement needs
 * its CloseElement or later values land one level too deep. BuildQmfXml lays out the channel
 * groups and has the image write itself into the one that holds data.
 */
#include "imagefiles/qmf_xml.h"

#include <tinyxml.h>

#include <cstring>

#include "head/ini_number_format.h"
#include "imagefiles/ferno_image.h"
#include "imagefiles/qmf_format.h"

namespace qpcam {

namespace {

// A fixed text field cut to at most n characters.
template <size_t N>
std::string Cut(const char (&field)[N], size_t n) {
  // The search for the terminator stops at the smaller of the field's size and n, so a field
  // filled to its last byte is not read past its end.
  return std::string(field, strnlen(field, N < n ? N : n));
}

}  // namespace

TQmfDataXML::TQmfDataXML() : document_(std::make_unique<TiXmlDocument>()) {
  document_->LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
  stack_.push_back(document_.get());
}

// Defined here because the header only forward-declares TiXmlDocument, and unique_ptr needs the
// complete type to delete it.
TQmfDataXML::~TQmfDataXML() = default;

void TQmfDataXML::OpenElement(const char *name) {
  // LinkEndChild hands the element to the tree, which frees it with the document; the stack holds
  // plain pointers and owns nothing.
  TiXmlNode *element = stack_.back()->LinkEndChild(new TiXmlElement(name));
  stack_.push_back(element);
}

void TQmfDataXML::CloseElement() {
  // The document itself stays as the bottom entry, so a surplus close does nothing and
  // stack_.back() remains valid.
  if (stack_.size() > 1) stack_.pop_back();
}

// The new element is not pushed, so values added one after another become siblings and need no
// CloseElement.
void TQmfDataXML::AddValue(const char *name, const std::string &text) {
  TiXmlNode *element = stack_.back()->LinkEndChild(new TiXmlElement(name));
  // Every value element has a text child, so an empty value prints as a start and an end tag.
  element->LinkEndChild(new TiXmlText(text.c_str()));
}

void TQmfDataXML::AddInt(const char *name, int64_t value) { AddValue(name, ininum::FormatInt(value)); }
// Six significant digits: 0.1234567 is written as 0.123457.
void TQmfDataXML::AddFloat(const char *name, float value) { AddValue(name, ininum::FormatG(value, 6)); }
void TQmfDataXML::AddTickInterval(double value) { AddValue("TickInterval", ininum::FormatG(value, 6)); }
void TQmfDataXML::AddText(const char *name, const std::string &text) { AddValue(name, text); }

std::string TQmfDataXML::Print() const {
  TiXmlPrinter printer;
  // Stream printing drops the indentation and line breaks that the printer would otherwise add.
  printer.SetStreamPrinting();
  document_->Accept(&printer);
  return printer.Str();
}

void TNivraImageData::ToXml(TQmfDataXML &xml) const {
  xml.OpenElement("TNivraImageData");
  xml.AddInt("ImageFormat", ImageFormat);
  xml.AddInt("ReadoutPort", ReadoutPort);
  xml.AddInt("ExposureWindowHeight", ExposureWindowHeight);
  xml.AddFloat("LineScanSpeed", LineScanSpeed);
  xml.AddInt("AlternatingReadoutDirection", AlternatingReadoutDirection);
  xml.AddInt("ScanSpeedControl", ScanSpeedControl);
  xml.AddInt("ReadoutDirection", ReadoutDirection);
  xml.AddInt("FastKineticsStorageMode", FastKineticsStorageMode);
  xml.AddInt("FastKineticsTimeScanMode", FastKineticsTimeScanMode);
  xml.AddTickInterval(TickInterval);
  xml.AddInt("PIVMode", PIVMode);
  xml.AddInt("ExtendedDynamicRange", ExtendedDynamicRange);
  xml.CloseElement();
}

void TFernoImageData::ToXml(TQmfDataXML &xml) const {
  xml.OpenElement("TFernoImageData");
  xml.AddText("PreAmpGainText", Cut(PreAmpGainText, 100));
  std::string serial;
  // The main spectrograph's serial wins over the auxiliary one's; with neither active the element
  // is still written, with empty text.
  if (Spectrograph.IsActive != 0)
    serial = Cut(Spectrograph.SpectrographSerialText, 100);
  else if (SpectrographAux.IsActive != 0)
    serial = Cut(SpectrographAux.SpectrographSerialText, 100);
  xml.AddText("SpectrographSerial", serial);
  xml.AddInt("mSec", Milliseconds);
  xml.AddInt("DIRECT_IRIS_PRESENT", SpectrographAux.DirectIrisPresent);
  xml.AddInt("DIRECT_IRIS_POSITION", SpectrographAux.DirectIrisPosition);
  xml.AddInt("SIDE_IRIS_PRESENT", SpectrographAux.SideIrisPresent);
  xml.AddInt("SIDE_IRIS_POSITION", SpectrographAux.SideIrisPosition);
  xml.AddText("FullSerialNumber", Cut(FullSerialNumber, 65));
  xml.AddFloat("DARKTHRESHOLD", DarkThreshold);
  xml.AddInt("FAST_KINETICS_OFFSET", FastKineticsOffset);
  xml.CloseElement();
}

bool TFernoImage::ToXml(TQmfDataXML &xml) const {
  TFernoImageData::ToXml(xml);
  xml.OpenElement("TFernoImage");
  xml.AddInt("IRIGAvailable", Irig.Available ? 1 : 0);
  // The holders format into their own buffers; a copy keeps this image unchanged.
  if (Irig.Available) {
    TIrigDataHolder irig = Irig;
    xml.AddText("IRIGData", irig.FormatAll());
  }
  if (MetaData.Available) {
    xml.AddInt("MetaDataLength", MetaData.BytesPerFrame);
    // A length of 0 is still recorded above, but without a MetaData element.
    if (MetaData.BytesPerFrame > 0) {
      TMetaDataHolder meta = MetaData;
      xml.AddText("MetaData", meta.FormatAll());
    }
  }
  xml.CloseElement();
  // TFernoImage is already closed, so TCalibImage becomes its sibling, not its child.
  // TCalibImageData stays empty, and the base image's values sit two levels down in TNivraImage.
  xml.OpenElement("TCalibImage");
  xml.OpenElement("TCalibImageData");
  xml.CloseElement();
  xml.OpenElement("TNivraImage");
  TNivraImageData::ToXml(xml);
  xml.CloseElement();
  xml.CloseElement();
  return true;
}

std::string BuildQmfXml(const TFernoImage *image, uint16_t dataKind) {
  struct Group {
    uint16_t kind;
    const char *group;
    const char *element;
  };
  static constexpr Group kGroups[] = {{kKindSignal, "Signals", "Signal"},
                                      {kKindReference, "References", "Reference"},
                                      {kKindBackground, "Backgrounds", "Background"},
                                      {kKindLive, "Lives", "Live"},
                                      {kKindSource, "Sources", "Source"}};
  TQmfDataXML xml;
  // All five groups are written whatever the kind. For kKindLive, Lives holds a Live element with
  // the image's data and the other four stay empty; a null image leaves Live empty too.
  for (const Group &g : kGroups) {
    xml.OpenElement(g.group);
    if (g.kind == dataKind) {
      xml.OpenElement(g.element);
      if (image) image->ToXml(xml);
      xml.CloseElement();
    }
    xml.CloseElement();
  }
  return xml.Print();
}

}  // namespace qpcam
