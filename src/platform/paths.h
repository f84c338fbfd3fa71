// Path handling where the system splits and joins Windows paths. Both separators are accepted; a
// leading separator counts as a drive, so an absolute Linux path is never put behind another folder.
// On disk a backslash becomes '/'. Windows names ignore case: FindFileNoCase looks a file that is not
// found as written up without case in its folder.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct PathParts {
  std::string drive;  // "C:" for a drive letter, "/" for a path that starts with a separator, else ""
  std::string dir;    // folder with its trailing separator, as written
  std::string fname;  // file name without extension
  std::string ext;    // from the last '.' of the name, including it
};

// As _splitpath: the last '.' after the last separator starts the extension.
PathParts SplitPath(std::string_view path);
// As _makepath: joins the parts, adding a separator after dir when it has none and a '.' before ext.
// The separator added is the last one the path already uses, else a backslash, as Windows writes it.
std::string MakePath(std::string_view drive, std::string_view dir, std::string_view fname, std::string_view ext);

// Backslashes to '/'.
std::string ToDiskPath(std::string_view path);
// The path converted for disk, and when no such file exists, the entry of its folder whose name matches
// without case (the folders as written). Returns the converted path when nothing matches.
std::string FindFileNoCase(std::string_view path);
// True for an entry that exists (as written, converted for disk) and is not a folder.
bool FileExists(std::string_view path);

// $TMPDIR, else /tmp, always ending with '/'.
std::string TempFolder();
// Full path of the library's own module (the shared object that holds this code).
std::string ModulePath();

}  // namespace platform
