#include "load.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "default_file.h"
#include "phrase_engine.h"

std::string ChosenPhraseFile(const std::string& named)
{
    return named.empty() ? FindDefaultPhraseFile() : named;
}

bool LoadChosenFile(CPhraseEngine& engine, const std::string& file, FILE* in)
{
    if (file != "-")
        return engine.LoadPhraseFile(file);
    // A descriptor closed by the parent (`<&-`) holds no phrase file; its
    // read error would only say so less clearly.
    const int fd = in ? ::fileno(in) : -1;
    if (fd >= 0 && ::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
        in = nullptr;
    return engine.LoadPhraseStream(in);
}

std::string LoadFailureCause(const CPhraseEngine& engine)
{
    const CFileException& error = engine.GetFileError();
    if (error.m_cause != CFileException::none && error.m_lOsError > 0)
        return std::strerror(static_cast<int>(error.m_lOsError));
    if (!engine.GetErrors().empty())  // a failure of the engine's own, say memory
        return engine.GetErrors().back();
    return "the file is empty";
}
