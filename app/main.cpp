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

#include "SimRunner.h"
#include "SimServer.h"
#include "crypto/Hex.h"
#include "crypto/Signer.h"
#include "exchange/L2Credentials.h"
#include "vault/Vault.h"

#include <sodium.h>

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <sys/resource.h>
#include <sys/socket.h>
#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

void disableCoreDumps()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

int g_quitSignalFd = -1;

void onQuitSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_quitSignalFd, &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the event loop like a quit, so the engine stops and what pages stored is committed;
// `quit` runs on the main thread.
void quitOnSignals(QObject* parent, std::function<void()> quit)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    g_quitSignalFd = fds[0];
    auto* notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier, fd = fds[1], quit = std::move(quit)] {
        char byte;
        [[maybe_unused]] const auto n = ::read(fd, &byte, 1);
        notifier->setEnabled(false); // a second signal while quitting changes nothing
        quit();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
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
    // The OS keychain, unless a test run asks for one in memory (VELKOR_KEYCHAIN=memory) or this is the demo,
    // whose key must never reach the keychain (and whose arming must not delete the user's own key there).
    if (!options.demo && qEnvironmentVariable("VELKOR_KEYCHAIN") != QLatin1String("memory"))
        config.keychain = [] { return std::unique_ptr<velkor::Keychain>(std::make_unique<velkor::QtKeychainBackend>()); };
    return config;
}

// The demo: the simulator on 127.0.0.1 in this process, every endpoint pointed at it, and a generated key
// with ready API credentials and a funded wallet, armed in memory for this run only.
struct Demo {
    std::unique_ptr<velkor::sim::SimRunner> runner;
    std::shared_ptr<velkor::SecretBuffer> key;   // "0x" + 64 hex digits
    std::shared_ptr<velkor::SecretBuffer> creds; // the vault's L2 record
    std::string address;
};

std::optional<Demo> startDemo(velkor::Options& options)
{
    Demo demo;
    demo.runner = std::make_unique<velkor::sim::SimRunner>(velkor::sim::SimConfig{});
    if (!demo.runner->start()) {
        std::fprintf(stderr, "velkor: --demo: the simulator could not listen on 127.0.0.1\n");
        return std::nullopt;
    }
    std::string manifest;
    demo.runner->run([&](velkor::sim::SimServer& s) { manifest = s.simulator().router().manifest(); });
    std::string error;
    const auto endpoints = velkor::Endpoints::fromManifest(manifest, error);
    if (!endpoints) {
        std::fprintf(stderr, "velkor: --demo: %s\n", error.c_str());
        return std::nullopt;
    }
    options.endpoints = *endpoints;
    options.dataDir += QStringLiteral("/demo"); // the demo's caches stay apart from the real account's

    std::optional<velkor::crypto::Signer> signer;
    while (!signer) {
        velkor::SecretBuffer raw(32);
        randombytes_buf(raw.data(), raw.size());
        demo.key = std::make_shared<velkor::SecretBuffer>(66);
        demo.key->data()[0] = '0';
        demo.key->data()[1] = 'x';
        static constexpr char kDigits[] = "0123456789abcdef";
        for (std::size_t i = 0; i < 32; ++i) {
            demo.key->data()[2 + 2 * i] = static_cast<unsigned char>(kDigits[raw.data()[i] >> 4]);
            demo.key->data()[3 + 2 * i] = static_cast<unsigned char>(kDigits[raw.data()[i] & 15]);
        }
        signer = velkor::crypto::Signer::fromKey(std::move(raw));
    }
    const velkor::crypto::Address address = signer->address();
    demo.address = address.checksummed();
    velkor::L2Credentials record;
    velkor::crypto::Address funder = address;
    demo.runner->run([&](velkor::sim::SimServer& s) {
        const auto& api = s.simulator().trading().provision(address, 10'000 * velkor::sim::kMicrosPerUnit);
        if (options.demoDeposit) {
            auto& sim = s.simulator();
            funder = sim.relayer().makeWallet(address);
            sim.ledger().setCollateral(sim.ledger().walletOwner(funder.lower()), 10'000 * velkor::sim::kMicrosPerUnit);
        }
        record.key = api.key;
        std::string secret = api.secret;
        record.secret = velkor::SecretBuffer::takeText(secret);
        std::string passphrase = api.passphrase;
        record.passphrase = velkor::SecretBuffer::takeText(passphrase);
    });
    record.funder = funder;
    record.signatureType = options.demoDeposit ? 3 : 0;
    demo.address = funder.checksummed();
    std::string json = record.toJson();
    demo.creds = std::make_shared<velkor::SecretBuffer>(velkor::SecretBuffer::takeText(json));
    return demo;
}

void armDemo(velkor::EngineHost& host, const Demo& demo)
{
    host.post([key = demo.key, creds = demo.creds](velkor::Engine& engine) {
        engine.vault().armSigningKey(std::move(*key), false, [](std::optional<std::string>) {});
        engine.vault().armL2Creds(std::move(*creds), false, [](std::optional<std::string>) {});
    });
    std::printf("Velkor demo: paper trading on a simulated exchange with wallet %s ($10,000)\n", demo.address.c_str());
    std::fflush(stdout);
}

int serve(QCoreApplication& app, const velkor::Options& options, velkor::EngineHost& host, const Demo* demo)
{
    std::unique_ptr<velkor::ServedWindows> windows;
    QString error;
    // Served pages are browser tabs this process cannot restart: the install is real, the relaunch reported.
    velkor::UpdateSetup update{options.installPath.toStdString(), [](const std::string& executable) {
                                   std::printf("Velkor installed an update; relaunch %s\n", executable.c_str());
                                   std::fflush(stdout);
                               }};
    const bool started = host.start(
        engineConfig(options),
        [&windows](velkor::Engine& engine) -> velkor::WindowHost& {
            windows = std::make_unique<velkor::ServedWindows>(engine.bridge());
            return *windows;
        },
        &error, update);
    if (!started) {
        std::fprintf(stderr, "velkor: %s\n", qPrintable(error));
        return 1;
    }
    // The set-up step: the vault loads from the keychain without holding the engine thread.
    host.post([](velkor::Engine& engine) { engine.loadVault(); });
    if (demo)
        armDemo(host, *demo);
    velkor::ServeServer server;
    server.setBootScript([&host, &server] { return host.bootScript("serve", server.token()); });
    velkor::ServedPages pages(server, host);
    if (!server.start(options.port)) {
        std::fprintf(stderr, "velkor: cannot listen on 127.0.0.1:%u\n", options.port);
        return 1;
    }
    std::printf("Velkor is serving its pages at %s\n", qPrintable(server.address()));
    std::fflush(stdout);
    quitOnSignals(&app, [] { QCoreApplication::quit(); });
    const int code = app.exec();
    host.stop(); // sessions end while the served pages still exist
    return code;
}

int desktop(QApplication& app, const velkor::Options& options, velkor::EngineHost& host, const QString& smokeShot,
            bool smoke, int bridgeRounds, const Demo* demo, const QStringList& relaunchArguments)
{
    auto* profile = new QWebEngineProfile(QStringLiteral("velkor"), &app);
    profile->installUrlSchemeHandler(velkor::PageScheme::kScheme,
                                     new velkor::PageScheme([&host] { return host.bootScript("desktop"); }, profile));
    velkor::DesktopWindows windows(host, profile);
    // After an install (and the keychain's pending writes): every window closes, the event loop ends, the
    // engine stops, and only then the new executable starts, detached.
    QString relaunch;
    velkor::UpdateSetup update{options.installPath.toStdString(), [&app, &windows, &relaunch](const std::string& executable) {
                                   QMetaObject::invokeMethod(&app, [&app, &windows, &relaunch, executable] {
                                       relaunch = QString::fromStdString(executable);
                                       windows.closeAll();
                                       app.quit();
                                   }, Qt::QueuedConnection);
                               }};
    QString error;
    if (!host.start(engineConfig(options),
                    [&windows](velkor::Engine&) -> velkor::WindowHost& { return windows; }, &error, update)) {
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
    if (demo)
        armDemo(host, *demo);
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
    quitOnSignals(&app, [&windows] {
        windows.closeAll();
        QCoreApplication::quit();
    });
    const int code = app.exec();
    host.stop(); // the engine stops before the windows it talks to go away
    if (!relaunch.isEmpty() && !QProcess::startDetached(relaunch, relaunchArguments)) {
        std::fprintf(stderr, "velkor: cannot start the updated %s\n", qPrintable(relaunch));
        return 1;
    }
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
        auto options = velkor::Options::parse(arguments);
        if (!options)
            return 2;
        std::optional<Demo> demo;
        if (options->demo && !(demo = startDemo(*options)))
            return 1;
        velkor::EngineHost host;
        return serve(app, *options, host, demo ? &*demo : nullptr);
    }
    velkor::PageScheme::registerScheme();
    QApplication app(argc, argv);
    auto options = velkor::Options::parse(arguments);
    if (!options)
        return 2;
    std::optional<Demo> demo;
    if (options->demo && !(demo = startDemo(*options)))
        return 1;
    velkor::EngineHost host;
    return desktop(app, *options, host, smokeShot, smoke, bridgeRounds, demo ? &*demo : nullptr, arguments.mid(1));
}
