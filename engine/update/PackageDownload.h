#pragma once

#include "runtime/HttpStream.h"
#include "runtime/Timers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velkor {

// Where the package's bytes go while they arrive.
class PackageSink {
public:
    virtual ~PackageSink() = default;
    virtual bool begin(std::string& error) = 0;
    virtual bool write(std::string_view bytes, std::string& error) = 0;
    // Everything written is on disk.
    virtual bool finish(std::string& error) = 0;
    // Drops what was written.
    virtual void discard() = 0;
};

// A file written from empty (mode 0600) and synced on finish; discard removes it.
class FilePackageSink final : public PackageSink {
public:
    explicit FilePackageSink(std::string path) : m_path(std::move(path)) {}
    ~FilePackageSink() override;
    bool begin(std::string& error) override;
    bool write(std::string_view bytes, std::string& error) override;
    bool finish(std::string& error) override;
    void discard() override;

private:
    std::string m_path;
    int m_fd = -1;
};

// Streams one package into a sink, sans-I/O: Started with the expected size, one Progress per chunk with its
// length, then Finished once exactly `size` bytes arrived, or Failed with why. A server announcing or sending
// more than `size` (or than the absolute ceiling), a transfer that ends short, and one with no byte for
// `stallMs` all fail, as does cancel(); a failure discards the sink's bytes.
class PackageDownload {
public:
    static constexpr Millis kStallMs = 30'000;

    struct Events {
        std::function<void(std::uint64_t total)> started;
        std::function<void(std::uint64_t chunk)> progress;
        std::function<void()> finished;
        std::function<void(const std::string& error)> failed;
    };

    PackageDownload(Timers& timers, HttpStreamer& streamer, Millis stallMs = kStallMs)
        : m_streamer(streamer), m_stall(timers), m_stallMs(stallMs)
    {
    }

    // Any download in progress is cancelled first (without its events).
    void start(const std::string& url, std::uint64_t size, PackageSink& sink, Events events);
    void cancel();
    bool running() const { return m_stream != nullptr; }

private:
    void headers(int status, std::optional<std::uint64_t> length);
    void data(std::string_view chunk);
    void end(const std::string& error);
    void fail(const std::string& error);
    void armStall();
    void stop();

    HttpStreamer& m_streamer;
    TimerSlot m_stall;
    Millis m_stallMs;
    std::unique_ptr<HttpStream> m_stream;
    PackageSink* m_sink = nullptr;
    Events m_events;
    std::uint64_t m_size = 0;
    std::uint64_t m_received = 0;
    std::uint64_t m_generation = 0;
};

} // namespace velkor
