// The resource module and what is loaded from it: strings and icons.
#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <map>
#include <memory>

#include "resource_data.h"
#include "win_app.h"
#include "wnd_impl.h"

// What an HICON points to. The map serves requests for an exact size; the QIcon holds the same
// pixmaps for Qt to choose from.
struct GwIcon {
    std::map<int, QPixmap> images;  // by width
    QIcon icon;
};

namespace {

// Not owned: the module must stay alive while it is set, and the template pointers handed out lead
// into its data.
const CResourceModule* g_module = nullptr;

// Icons live until the application object of Qt goes, which takes every
// pixmap with it.
std::map<UINT, std::unique_ptr<GwIcon>>& IconCache()
{
    static std::map<UINT, std::unique_ptr<GwIcon>> cache;
    return cache;
}

// Runs as a Qt post routine while the application object is being destroyed. Every HICON handed
// out before then is invalid afterwards.
void ReleaseIcons()
{
    IconCache().clear();
}

std::unique_ptr<GwIcon> ReadIcon(const char* path)
{
    QImageReader reader(QString::fromUtf8(path));
    auto icon = std::make_unique<GwIcon>();
    // imageCount gives 0 when the count is unknown or the file cannot be read, so one read is
    // still tried.
    for (int i = 0, n = std::max(1, reader.imageCount()); i < n; ++i) {
        if (i > 0 && !reader.jumpToNextImage())
            break;
        QImage image = reader.read();
        if (image.isNull())
            break;
        QPixmap pixmap = QPixmap::fromImage(image);
        // emplace keeps the first image of a given width; a later one of the same width reaches
        // only the QIcon.
        icon->images.emplace(pixmap.width(), pixmap);
        icon->icon.addPixmap(pixmap);
    }
    // An icon that is returned has at least one image, which IconPixmap relies on when it takes
    // the last one.
    if (icon->images.empty())
        return nullptr;
    return icon;
}

}  // namespace

void AfxSetResourceModule(const CResourceModule* module)
{
    g_module = module;
}

// The entry of a resource list with the number id, or nullptr.
template <class T>
static const T* FindById(std::span<const T> list, UINT id)
{
    for (const T& entry : list)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

const CDialogTemplate* AfxFindDialogTemplate(UINT id)
{
    return g_module ? FindById(g_module->dialogs, id) : nullptr;
}

const CMenuTemplate* AfxFindMenuTemplate(UINT id)
{
    return g_module ? FindById(g_module->menus, id) : nullptr;
}

std::string LoadString(UINT nID)
{
    const CStringResource* s = g_module ? FindById(g_module->strings, nID) : nullptr;
    return s && s->text ? s->text : "";
}

HICON AfxLoadIcon(UINT nIDResource)
{
    // Pixmaps need Qt's application object, so nothing is loaded before it exists.
    if (g_module == nullptr || QCoreApplication::instance() == nullptr)
        return nullptr;
    auto& cache = IconCache();
    if (auto it = cache.find(nIDResource); it != cache.end())
        return it->second.get();
    const CIconResource* r = FindById(g_module->icons, nIDResource);
    std::unique_ptr<GwIcon> icon = r ? ReadIcon(r->path) : nullptr;
    if (!icon)
        return nullptr;
    // An empty cache means no clean-up is pending: either this is the first icon, or ReleaseIcons
    // has run and a new application object needs its own registration. It is tested before the
    // insertion below, which would make it false.
    if (cache.empty())
        qAddPostRoutine(ReleaseIcons);
    return (cache[nIDResource] = std::move(icon)).get();
}

QPixmap IconPixmap(HICON icon, int size)
{
    if (icon == nullptr)
        return {};
    if (auto it = icon->images.find(size); it != icon->images.end())
        return it->second;
    // No image of that size: the nearest larger one (else the largest), scaled.
    auto it = icon->images.lower_bound(size);
    // With widths 16, 32 and 48, a request for 24 scales the 32 down; one for 64 finds no larger
    // image and scales the 48 up.
    const QPixmap& source = it != icon->images.end() ? it->second : icon->images.rbegin()->second;
    return source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QIcon IconToQIcon(HICON icon)
{
    return icon ? icon->icon : QIcon();
}
