// How the timing readers get their files: through the configuration file opener (disk, archive or
// the camera's stored files), or through an opener a test installs on one pattern set. And where the
// debug dumps of compiled programs go.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace qpcam {

// Opens a configuration text file by name in a directory; null when it is nowhere.
using TTextOpener = std::function<std::unique_ptr<std::istream>(const std::string &name,
                                                                const std::string &directory, bool allowCamera)>;

// Through TConfigFile, with the detector ini's switches; the file name goes behind the directory
// unless it has a folder or drive of its own.
std::unique_ptr<std::istream> OpenConfigText(const std::string &name, const std::string &directory,
                                             bool allowCamera);

// $QPCAM_APPDATA, else $XDG_CACHE_HOME, else ~/.cache; followed by "NivraTarsk/".
std::string DebugDumpFolder();
// Writes text to the named file in DebugDumpFolder (created when missing). Best effort: failures
// change nothing.
void WriteDebugFile(const std::string &fileName, const std::string &text);

}  // namespace qpcam
