#include "Assets.h"
#include "Options.h"
#include "PageScheme.h"
#include "ServeServer.h"
#include "ShellPage.h"

#include "store/KvStore.h"

#include <QApplication>
#include <QDir>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

namespace {

void disableCoreDumps()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

bool hasDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen");
}

} // namespace

int main(int argc, char** argv)
{
    disableCoreDumps();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool serve = arguments.contains(QStringLiteral("--serve")) || !hasDisplay();

    QCoreApplication::setOrganizationName(QStringLiteral("Velkor"));
    QCoreApplication::setApplicationName(QStringLiteral("Velkor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKOR_VERSION));
    std::unique_ptr<QCoreApplication> app;
    if (serve) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        velkor::PageScheme::registerScheme();
        app = std::make_unique<QApplication>(argc, argv);
    }
    velkor::Assets::init();
    const auto options = velkor::Options::parse(arguments);
    if (!options)
        return 2;

    if (!QDir().mkpath(options->dataDir)) {
        std::fprintf(stderr, "velkor: cannot create the data folder %s\n", qPrintable(options->dataDir));
        return 1;
    }
    QString error;
    auto store = velkor::KvStore::open(QDir(options->dataDir).filePath(QStringLiteral("store.sqlite")),
                                       velkor::KvStore::kDefaultQuotaBytes, &error);
    if (!store) {
        std::fprintf(stderr, "velkor: %s\n", qPrintable(error));
        return 1;
    }
    const auto boot = [] { return QByteArray("window.__VELKOR_BOOT__={store:{}};\n"); };

    if (serve) {
        velkor::ServeServer server;
        server.setBootScript(boot);
        if (!server.start(options->port)) {
            std::fprintf(stderr, "velkor: cannot listen on 127.0.0.1:%u\n", options->port);
            return 1;
        }
        std::printf("Velkor is serving its pages at %s\n", qPrintable(server.address()));
        std::fflush(stdout);
        return app->exec();
    }

    auto* profile = new QWebEngineProfile(QStringLiteral("velkor"), app.get());
    profile->installUrlSchemeHandler(velkor::PageScheme::kScheme, new velkor::PageScheme(boot, profile));
    QWebEngineView view;
    auto* page = new velkor::ShellPage(profile, QStringLiteral("main"), &view);
    view.setPage(page);
    view.setWindowTitle(QStringLiteral("Velkor"));
    view.resize(1280, 820);
    view.setMinimumSize(600, 420);
    view.load(velkor::PageScheme::url(QStringLiteral("/index.html")));
    view.show();
    view.activateWindow();
    return app->exec();
}
