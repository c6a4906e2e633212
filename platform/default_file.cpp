/*
 * Builds an ordered list of paths from environment values, then probes it with stat and takes the
 * first hit. The list builder gets the values as parameters and touches neither environment nor
 * disk; FindDefaultPhraseFile supplies both.
 */
#include "default_file.h"

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr const char* kFileName = "startup.phr";
constexpr const char* kInFolder = "/gabblewit/startup.phr";

#ifdef GW_INSTALL_DATA_DIR
constexpr const char* kInstallDataDir = GW_INSTALL_DATA_DIR;
#else
constexpr const char* kInstallDataDir = "";
#endif

bool IsSet(const char* value) { return value && *value; }

void AddInFolder(std::vector<std::string>& places, std::string_view folder)
{
    if (!folder.empty() && folder.front() == '/')
        places.push_back(std::string(folder) + kInFolder);
}

}  // namespace

std::vector<std::string> DefaultPhraseFileCandidates(const char* xdgDataHome, const char* home,
                                                     const char* xdgDataDirs,
                                                     const std::string& installDataDir)
{
    std::vector<std::string> places{kFileName};
    // HOME counts only when this is unset: a relative value here is dropped by AddInFolder without
    // falling back to HOME.
    if (IsSet(xdgDataHome))
        AddInFolder(places, xdgDataHome);
    else if (IsSet(home))
        AddInFolder(places, std::string(home) + "/.local/share");
    std::string_view dirs = IsSet(xdgDataDirs) ? xdgDataDirs : "/usr/local/share:/usr/share";
    // "/a::/b" yields "/a", an empty entry that AddInFolder drops, and "/b"; the last entry has no
    // colon and empties dirs, which ends the loop.
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        AddInFolder(places, dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    if (!installDataDir.empty() && installDataDir.front() == '/')
        places.push_back(installDataDir + "/" + kFileName);
    return places;
}

std::string InstalledPhraseFile()
{
    return std::string(kInstallDataDir) + "/" + kFileName;
}

std::string FindDefaultPhraseFile()
{
    for (const std::string& place :
         DefaultPhraseFileCandidates(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                     std::getenv("XDG_DATA_DIRS"), kInstallDataDir)) {
        struct stat st;
        // Only existence is tested, so an unreadable file is still chosen and hides later places.
        if (::stat(place.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return place;
    }
    return kFileName;
}
