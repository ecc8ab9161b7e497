/*
 * Turns the command line and the environment into one Options value, or prints a reason to stderr
 * and returns nothing. parse() declares the options, lets Qt process them, checks the plain
 * values, and only then settles the endpoints, since --sim may need a network request. Endpoint
 * flags are not listed by hand: they come from the table in Endpoints, and its resolve() asks for
 * their values through two lookup functions. The application object must already exist, because
 * both the network request and the default install path depend on it.
 */
#include "Options.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>

namespace velkor {

namespace {

// Reads the running simulator's manifest (its base address, or the manifest's own address), waiting up to 5 s.
std::optional<Endpoints> simulatorEndpoints(const QString& address, std::string& error)
{
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) || url.host().isEmpty()) {
        error = "'" + address.toStdString() + "' is not an http address";
        return std::nullopt;
    }
    // An empty path becomes "/manifest.json", "/sim/" becomes "/sim/manifest.json", and a path
    // already ending in ".json" is used as given.
    if (!url.path().endsWith(QLatin1String(".json")))
        url.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path() + QLatin1String("manifest.json")
                                                          : url.path() + QLatin1String("/manifest.json"));
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // A request that hits this timeout is aborted, and an aborted reply still emits finished, so
    // the local event loop below ends in that case too.
    request.setTransferTimeout(5000);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Deletion is deferred until control returns to an event loop, so the reply can still be read
    // below.
    reply->deleteLater();
    // HTTP error statuses such as 404 count as errors here as well, so an error page is not parsed
    // as a manifest.
    if (reply->error() != QNetworkReply::NoError) {
        error = "cannot read " + url.toString().toStdString() + ": " + reply->errorString().toStdString();
        return std::nullopt;
    }
    return Endpoints::fromManifest(reply->readAll().toStdString(), error);
}

} // namespace

std::optional<Options> Options::parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Velkor, a ladder trading terminal for Polymarket"));
    parser.addHelpOption();
    parser.addVersionOption();
    // An option declared without a value name is a plain switch; those with a third argument, such
    // as "port", expect a value.
    parser.addOption({QStringLiteral("serve"), QStringLiteral("Serve the pages on 127.0.0.1 instead of opening windows.")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port for --serve (default: any free port)."), QStringLiteral("port")});
    parser.addOption({QStringLiteral("demo"), QStringLiteral("Paper-trade: start the simulated exchange on 127.0.0.1 with a funded demo wallet for this run.")});
    parser.addOption({QStringLiteral("demo-wallet"),
                      QStringLiteral("With --demo: the demo wallet's kind, 'key' (the key's own address, the default) or "
                                     "'deposit' (a deposit wallet, which merges pairs through the relayer)."),
                      QStringLiteral("kind")});
    parser.addOption({QStringLiteral("sim"), QStringLiteral("Use the simulator at this address (velkor-sim prints it) for every endpoint."), QStringLiteral("url")});
    parser.addOption({QStringLiteral("install-path"),
                      QStringLiteral("The executable an update replaces (env VELKOR_INSTALL_PATH; default: this program)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("data-dir"), QStringLiteral("Folder of the local store (env VELKOR_DATA_DIR)."), QStringLiteral("dir")});
    // Each setting must be declared before process() runs, or its flag would be rejected as
    // unknown. The texts are string views, so they are converted with an explicit length instead
    // of relying on a terminating zero.
    for (const auto& s : Endpoints::settings()) {
        parser.addOption({QString::fromLatin1(s.flag.data(), static_cast<qsizetype>(s.flag.size())),
                          QStringLiteral("%1 (env %2).")
                              .arg(QString::fromLatin1(s.description.data(), static_cast<qsizetype>(s.description.size())),
                                   QString::fromLatin1(s.env.data(), static_cast<qsizetype>(s.env.size()))),
                          s.kind == Endpoints::Kind::PublicKey ? QStringLiteral("key") : QStringLiteral("url")});
    }
    parser.process(arguments); // exits on --help, --version and unknown options

    const auto env = QProcessEnvironment::systemEnvironment();
    Options o;
    o.serve = parser.isSet(QStringLiteral("serve"));
    o.demo = parser.isSet(QStringLiteral("demo"));
    // Giving --demo-wallet without --demo is an error, even with a valid kind. When it is left
    // out, demoDeposit stays false, which is the same as 'key'.
    if (parser.isSet(QStringLiteral("demo-wallet"))) {
        const QString kind = parser.value(QStringLiteral("demo-wallet"));
        if (!o.demo || (kind != QStringLiteral("key") && kind != QStringLiteral("deposit"))) {
            std::fprintf(stderr, "velkor: --demo-wallet: 'key' or 'deposit', with --demo\n");
            return std::nullopt;
        }
        o.demoDeposit = kind == QStringLiteral("deposit");
    }
    if (o.demo && parser.isSet(QStringLiteral("sim"))) {
        std::fprintf(stderr, "velkor: --demo starts its own simulator; leave out --sim\n");
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        // Port 0 is refused when typed, because in Options it stands for "any free port", which is
        // asked for by leaving the option out. "70000" and "-1" are refused too, so the narrowing
        // cast below cannot change the number.
        if (!ok || port == 0 || port > 65535) {
            std::fprintf(stderr, "velkor: --port: '%s' is not a port number\n",
                         qPrintable(parser.value(QStringLiteral("port"))));
            return std::nullopt;
        }
        o.port = static_cast<quint16>(port);
    }
    // The option wins over the variable as soon as it is present, even if empty: an empty
    // --data-dir skips VELKOR_DATA_DIR and goes straight to the default folder.
    o.dataDir = parser.isSet(QStringLiteral("data-dir")) ? parser.value(QStringLiteral("data-dir"))
                                                           : env.value(QStringLiteral("VELKOR_DATA_DIR"));
    if (o.dataDir.isEmpty())
        o.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    o.installPath = parser.isSet(QStringLiteral("install-path")) ? parser.value(QStringLiteral("install-path"))
                                                                 : env.value(QStringLiteral("VELKOR_INSTALL_PATH"));
    // The same rule as for the data folder: an empty result from either source means this
    // program's own file.
    if (o.installPath.isEmpty())
        o.installPath = QCoreApplication::applicationFilePath();
    // Only a path from the option or the environment can fail here, as applicationFilePath() is
    // already absolute.
    if (!QDir::isAbsolutePath(o.installPath)) {
        std::fprintf(stderr, "velkor: --install-path: '%s' is not an absolute path\n", qPrintable(o.installPath));
        return std::nullopt;
    }

    std::string error;
    // Returns nothing for a flag that was not given, which keeps it distinct from one given with
    // an empty value.
    const auto flag = [&](std::string_view name) -> std::optional<std::string> {
        const QString n = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (!parser.isSet(n))
            return std::nullopt;
        return parser.value(n).toStdString();
    };
    // The counterpart for the environment: a variable that is set but empty gives an empty string,
    // not nothing.
    const auto var = [&](std::string_view name) -> std::optional<std::string> {
        const QString n = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
        if (!env.contains(n))
            return std::nullopt;
        return env.value(n).toStdString();
    };
    Endpoints base = Endpoints::defaults();
    // The simulator's manifest replaces the whole set of defaults, and single endpoint flags and
    // variables are still handed to resolve() along with it. A simulator that cannot be read ends
    // parsing instead of falling back to the default endpoints.
    if (parser.isSet(QStringLiteral("sim"))) {
        const auto fromSim = simulatorEndpoints(parser.value(QStringLiteral("sim")), error);
        if (!fromSim) {
            std::fprintf(stderr, "velkor: --sim: %s\n", error.c_str());
            return std::nullopt;
        }
        base = *fromSim;
    }
    const auto endpoints = Endpoints::resolve(flag, var, error, base);
    if (!endpoints) {
        std::fprintf(stderr, "velkor: %s\n", error.c_str());
        return std::nullopt;
    }
    o.endpoints = *endpoints;
    return o;
}

} // namespace velkor
