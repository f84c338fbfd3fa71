// The controller's objects over a head's additional-data memory, outermost last: the EEPROMs, the
// field store on them, the named pattern files, their decorator, the cache and the compressor,
// through which every file operation goes. Owned by Micro and used under ApiLock.
#pragma once

#include <memory>

#include "head/additional_data.h"

namespace qpcam {

struct TAdditionalDataChain {
  TEepromInfoList devices;
  std::unique_ptr<TAdditionalDataEEPROM> eeprom;
  std::unique_ptr<TAdditionalData> data;
  std::unique_ptr<TAdditionalDataPatternFile> patternFile;
  std::unique_ptr<TAdditionalDataPatternFileDecorator> decorator;
  std::unique_ptr<TAdditionalDataPatternFileCache> cache;
  std::unique_ptr<TAdditionalDataPatternFileCompress> files;

  // Deleted in reverse order of building, each layer before the one it uses.
  ~TAdditionalDataChain() {
    files.reset();
    cache.reset();
    decorator.reset();
    patternFile.reset();
    data.reset();
    eeprom.reset();
  }
};

// Sends the configuration files that a camera keeps in its memory to the current camera's chain.
void InstallCameraFileOpener();

}  // namespace qpcam
