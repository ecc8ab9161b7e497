/*
 * Looks up files in the resource tree compiled into the program: load() maps a URL path to a file
 * under ":/ui" and pairs its bytes with a type chosen from the file suffix.
 */
#include "Assets.h"

#include <QFile>

// Stands outside the namespace because Q_INIT_RESOURCE declares an external function, which inside
// velkor would be a different name and fail to link.
static void initEmbeddedPages() { Q_INIT_RESOURCE(velkor_ui); }

namespace velkor {

void Assets::init() { initEmbeddedPages(); }

QByteArray Assets::mimeTypeFor(const QString& path)
{
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
        {".svg", "image/svg+xml"},             {".png", "image/png"},
        {".woff2", "font/woff2"},              {".ico", "image/x-icon"},
        {".wav", "audio/wav"},
    };
    // The whole suffix must match, in this case: "/a.json" does not end in ".js" and goes on to
    // ".json", while "/A.PNG" falls through to the generic type.
    for (const auto& [ext, type] : kTypes)
        if (path.endsWith(QLatin1String(ext)))
            return type;
    return "application/octet-stream";
}

std::optional<Asset> Assets::load(const QString& urlPath)
{
    QString path = urlPath;
    if (path.isEmpty() || path == QLatin1String("/"))
        path = QStringLiteral("/index.html");
    // Only plain relative names inside the tree: no "..", no backslashes, no empty segments.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QLatin1String("..")) || path.contains(QLatin1Char('\\'))
        || path.contains(QLatin1String("//")))
        return std::nullopt;
    QFile file(QStringLiteral(":/ui") + path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return Asset{file.readAll(), mimeTypeFor(path)};
}

} // namespace velkor
