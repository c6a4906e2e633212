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

struct GwIcon {
    std::map<int, QPixmap> images;  // by width
    QIcon icon;
};

namespace {

const CResourceModule* g_module = nullptr;

// Icons live until the application object of Qt goes, which takes every
// pixmap with it.
std::map<UINT, std::unique_ptr<GwIcon>>& IconCache() {
    static std::map<UINT, std::unique_ptr<GwIcon>> cache;
    return cache;
}

void ReleaseIcons() { IconCache().clear(); }

std::unique_ptr<GwIcon> ReadIcon(const char* path) {
    QImageReader reader(QString::fromUtf8(path));
    auto icon = std::make_unique<GwIcon>();
    for (int i = 0, n = std::max(1, reader.imageCount()); i < n; ++i) {
        if (i > 0 && !reader.jumpToNextImage())
            break;
        QImage image = reader.read();
        if (image.isNull())
            break;
        QPixmap pixmap = QPixmap::fromImage(image);
        icon->images.emplace(pixmap.width(), pixmap);
        icon->icon.addPixmap(pixmap);
    }
    if (icon->images.empty())
        return nullptr;
    return icon;
}

}  // namespace

void AfxSetResourceModule(const CResourceModule* module) { g_module = module; }
const CResourceModule* AfxGetResourceModule() { return g_module; }

const CDialogTemplate* AfxFindDialogTemplate(UINT id) {
    if (g_module != nullptr)
        for (const CDialogTemplate& t : g_module->dialogs)
            if (t.id == id)
                return &t;
    return nullptr;
}

const CMenuTemplate* AfxFindMenuTemplate(UINT id) {
    if (g_module != nullptr)
        for (const CMenuTemplate& t : g_module->menus)
            if (t.id == id)
                return &t;
    return nullptr;
}

std::string LoadString(UINT nID) {
    if (g_module != nullptr)
        for (const CStringResource& s : g_module->strings)
            if (s.id == nID)
                return s.text ? s.text : "";
    return {};
}

HICON AfxLoadIcon(UINT nIDResource) {
    if (g_module == nullptr || QCoreApplication::instance() == nullptr)
        return nullptr;
    auto& cache = IconCache();
    if (auto it = cache.find(nIDResource); it != cache.end())
        return it->second.get();
    for (const CIconResource& r : g_module->icons) {
        if (r.id != nIDResource)
            continue;
        std::unique_ptr<GwIcon> icon = ReadIcon(r.path);
        if (!icon)
            return nullptr;
        if (cache.empty())
            qAddPostRoutine(ReleaseIcons);
        return (cache[nIDResource] = std::move(icon)).get();
    }
    return nullptr;
}

QPixmap IconPixmap(HICON icon, int size) {
    if (icon == nullptr)
        return {};
    if (auto it = icon->images.find(size); it != icon->images.end())
        return it->second;
    // No image of that size: the nearest larger one (else the largest), scaled.
    auto it = icon->images.lower_bound(size);
    const QPixmap& source = it != icon->images.end() ? it->second : icon->images.rbegin()->second;
    return source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QIcon IconToQIcon(HICON icon) { return icon ? icon->icon : QIcon(); }
