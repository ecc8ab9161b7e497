#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velkor {

struct Asset {
    QByteArray body;
    QByteArray mimeType;
};

// The embedded pages (resource tree ":/ui"), looked up by URL path. Paths that leave the tree are refused.
class Assets {
public:
    // Links the embedded resource tree into the program; call once before serving.
    static void init();
    static std::optional<Asset> load(const QString& urlPath);
    static QByteArray mimeTypeFor(const QString& path);
};

} // namespace velkor
