#include "Assets.h"
#include "DesktopWindows.h"
#include "EngineHost.h"
#include "Options.h"
#include "PageScheme.h"
#include "QtKeychainBackend.h"
#include "ServeServer.h"
#include "ServedPages.h"
#include "ServedWindows.h"
#include "ShellPage.h"
#include "SmokeCheck.h"

#include <QApplication>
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

velkor::EngineConfig engineConfig(const velkor::Options& options)
{
    velkor::EngineConfig config;
    config.dataDir = options.dataDir;
    config.endpoints = options.endpoints;
    // The OS keychain, unless a test run asks for one in memory (VELKOR_KEYCHAIN=memory).
    if (qEnvironmentVariable("VELKOR_KEYCHAIN") != QLatin1String("memory"))
        config.keychain = [] { return std::unique_ptr<velkor::Keychain>(std::make_unique<velkor::QtKeychainBackend>()); };
    return config;
}

int serve(QCoreApplication& app, const velkor::Options& options, velkor::EngineHost& host)
{
    std::unique_ptr<velkor::ServedWindows> windows;
    QString error;
    const bool started = host.start(
        engineConfig(options),
        [&windows](velkor::Engine& engine) -> velkor::WindowHost& {
            windows = std::make_unique<velkor::ServedWindows>(engine.bridge());
            return *windows;
        },
        &error);
    if (!started) {
        std::fprintf(stderr, "velkor: %s\n", qPrintable(error));
        return 1;
    }
    // The set-up step: the vault loads from the keychain without holding the engine thread.
    host.post([](velkor::Engine& engine) { engine.loadVault(); });
    velkor::ServeServer server;
    server.setBootScript([&host, &server] { return host.bootScript("serve", server.token()); });
    velkor::ServedPages pages(server, host);
    if (!server.start(options.port)) {
        std::fprintf(stderr, "velkor: cannot listen on 127.0.0.1:%u\n", options.port);
        return 1;
    }
    std::printf("Velkor is serving its pages at %s\n", qPrintable(server.address()));
    std::fflush(stdout);
    const int code = app.exec();
    host.stop(); // sessions end while the served pages still exist
    return code;
}

int desktop(QApplication& app, const velkor::Options& options, velkor::EngineHost& host, const QString& smokeShot,
            bool smoke, int bridgeRounds)
{
    auto* profile = new QWebEngineProfile(QStringLiteral("velkor"), &app);
    profile->installUrlSchemeHandler(velkor::PageScheme::kScheme,
                                     new velkor::PageScheme([&host] { return host.bootScript("desktop"); }, profile));
    velkor::DesktopWindows windows(host, profile);
    QString error;
    if (!host.start(engineConfig(options),
                    [&windows](velkor::Engine&) -> velkor::WindowHost& { return windows; }, &error)) {
        std::fprintf(stderr, "velkor: %s\n", qPrintable(error));
        return 1;
    }
    velkor::WindowSpec main;
    main.label = "main";
    main.route = "/index.html";
    main.title = "Velkor";
    main.width = 1280;
    main.height = 820;
    main.minWidth = 600;
    main.minHeight = 420;
    windows.open(main);
    // The set-up step, once the main window exists: the vault loads from the keychain without holding the
    // engine thread; pages hear `vault:carregado` when it ends.
    host.post([](velkor::Engine& engine) { engine.loadVault(); });
    if (smoke) {
        QMetaObject::invokeMethod(&app, [&windows, smokeShot, bridgeRounds] {
            auto* view = windows.view(QStringLiteral("main"));
            auto* page = view ? qobject_cast<velkor::ShellPage*>(view->page()) : nullptr;
            if (!page) {
                std::fprintf(stderr, "smoke: no main window\n");
                QCoreApplication::exit(1);
                return;
            }
            new velkor::SmokeCheck(*view, *page, smokeShot, bridgeRounds);
        }, Qt::QueuedConnection);
    }
    const int code = app.exec();
    host.stop(); // the engine stops before the windows it talks to go away
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    disableCoreDumps();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // --smoke-test (and --measure-bridge N with it) are for the desktop check only; they are taken out
    // before the options are read.
    QString smokeShot;
    const int smokeAt = static_cast<int>(arguments.indexOf(QStringLiteral("--smoke-test")));
    const bool smoke = smokeAt > 0;
    if (smoke) {
        smokeShot = arguments.value(smokeAt + 1);
        arguments.remove(smokeAt, smokeAt + 1 < arguments.size() ? 2 : 1);
    }
    int bridgeRounds = 0;
    if (const int at = static_cast<int>(arguments.indexOf(QStringLiteral("--measure-bridge"))); smoke && at > 0) {
        bridgeRounds = arguments.value(at + 1).toInt();
        arguments.remove(at, at + 1 < arguments.size() ? 2 : 1);
    }
    const bool serveMode = arguments.contains(QStringLiteral("--serve")) || (!hasDisplay() && !smoke);

    QCoreApplication::setOrganizationName(QStringLiteral("Velkor"));
    QCoreApplication::setApplicationName(QStringLiteral("Velkor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKOR_VERSION));
    velkor::Assets::init();
    if (serveMode) {
        QCoreApplication app(argc, argv);
        const auto options = velkor::Options::parse(arguments);
        if (!options)
            return 2;
        velkor::EngineHost host;
        return serve(app, *options, host);
    }
    velkor::PageScheme::registerScheme();
    QApplication app(argc, argv);
    const auto options = velkor::Options::parse(arguments);
    if (!options)
        return 2;
    velkor::EngineHost host;
    return desktop(app, *options, host, smokeShot, smoke, bridgeRounds);
}
