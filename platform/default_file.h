// Where the programs find the phrase file to read when none is named:
// "startup.phr" in the current folder, else the first one found of
// $XDG_DATA_HOME/gabblewit/startup.phr (default ~/.local/share), each
// $XDG_DATA_DIRS entry's gabblewit/startup.phr (default /usr/local/share
// and /usr/share), and the install prefix's data folder.
#pragma once

#include <string>
#include <vector>

// The places looked in, in order, for the given environment (null or
// empty: unset) and install data folder (empty: none). Relative folders
// in the variables are ignored, as the XDG base directory rules say.
std::vector<std::string> DefaultPhraseFileCandidates(const char* xdgDataHome, const char* home,
                                                     const char* xdgDataDirs,
                                                     const std::string& installDataDir);

// The install prefix's startup.phr, known at build time: the last place.
std::string InstalledPhraseFile();

// The first candidate of this process's environment that exists and is
// no directory; "startup.phr" when there is none, so that the failure
// names the file the user would make.
std::string FindDefaultPhraseFile();
