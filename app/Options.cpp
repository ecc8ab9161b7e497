#include "Options.h"

#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>

namespace velkor {

std::optional<Options> Options::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velkor, a ladder trading terminal for Polymarket"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("serve"), QStringLiteral("Serve the pages on 127.0.0.1 instead of opening windows.")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port for --serve (default: any free port)."), QStringLiteral("port")});
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("Folder of the local store (env VELKOR_DATA_DIR)."), QStringLiteral("dir")});
    for (const auto& s : Endpoints::settings()) {
        parser.addOption({QString::fromLatin1(s.flag.data(), static_cast<qsizetype>(s.flag.size())),
                          QStringLiteral("%1 (env %2).")
                              .arg(QString::fromLatin1(s.description.data(), static_cast<qsizetype>(s.description.size())),
                                   QString::fromLatin1(s.env.data(), static_cast<qsizetype>(s.env.size()))),
                          QStringLiteral("url")});
    }
    parser.process(arguments); // exits on --help, --version and unknown options

    const auto env = QProcessEnvironment::systemEnvironment();
    Options o;
    o.serve = parser.isSet(QStringLiteral("serve"));
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port == 0 || port > 65535) {
            std::fprintf(stderr, "velkor: --port: '%s' is not a port number\n",
                         qPrintable(parser.value(QStringLiteral("port"))));
            return std::nullopt;
        }
        o.port = static_cast<quint16>(port);
    }
    o.dataDir = parser.isSet(QStringLiteral("data-dir")) ? parser.value(QStringLiteral("data-dir"))
                                                           : env.value(QStringLiteral("VELKOR_DATA_DIR"));
    if (o.dataDir.isEmpty())
        o.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);

    std::string error;
    const auto flag = [&](std::string_view name) -> std::optional<std::string> {
        const QString n = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (!parser.isSet(n))
            return std::nullopt;
        return parser.value(n).toStdString();
    };
    const auto var = [&](std::string_view name) -> std::optional<std::string> {
        const QString n = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (!env.contains(n))
            return std::nullopt;
        return env.value(n).toStdString();
    };
    const auto endpoints = Endpoints::resolve(flag, var, error);
    if (!endpoints) {
        std::fprintf(stderr, "velkor: %s\n", error.c_str());
        return std::nullopt;
    }
    o.endpoints = *endpoints;
    return o;
}

} // namespace velkor
