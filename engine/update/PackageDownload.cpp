/*
 * Streams a package over HTTP into a sink and accepts it only when exactly the expected number of
 * bytes has arrived. PackageDownload::start opens the sink and the stream, whose callbacks then
 * lead to headers, data and end; errors go through fail, which discards what was written. Each run
 * has a generation number, and stop() advances it, so callbacks left over from an ended run do
 * nothing. FilePackageSink is the sink that writes to a file and syncs it before the download is
 * reported finished.
 */
#include "update/PackageDownload.h"

#include "update/ReleaseManifest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkor {

FilePackageSink::~FilePackageSink()
{
    // Closes the descriptor but leaves the file on disk; only discard() deletes it.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FilePackageSink::begin(std::string& error)
{
    // Removes a leftover file first, so the open below creates a new one with mode 0600.
    // O_NOFOLLOW makes it fail if a symbolic link stands at that name.
    discard();
    m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        error = "não foi possível criar " + m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool FilePackageSink::write(std::string_view bytes, std::string& error)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = "não foi possível gravar " + m_path + ": " + std::strerror(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool FilePackageSink::finish(std::string& error)
{
    const bool synced = ::fsync(m_fd) == 0;
    // close() may overwrite errno, so the fsync error is saved for the message. The descriptor is
    // closed and forgotten even when the sync failed.
    const int saved = errno;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!synced || !closed) {
        error = "não foi possível gravar " + m_path + ": " + std::strerror(synced ? errno : saved);
        return false;
    }
    return true;
}

void FilePackageSink::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    ::unlink(m_path.c_str());
}

void PackageDownload::start(const std::string& url, std::uint64_t size, PackageSink& sink, Events events)
{
    stop();
    const std::uint64_t generation = ++m_generation;
    m_events = std::move(events);
    m_sink = &sink;
    m_size = size;
    m_received = 0;
    // On this path fail() discards a sink that was never begun, so discard() has to cope with
    // that; FilePackageSink does, and removes any file at its path.
    if (size == 0 || size > Release::kMaxPackageBytes) {
        fail("tamanho do pacote fora do limite");
        return;
    }
    std::string error;
    if (!sink.begin(error)) {
        fail(error);
        return;
    }
    HttpStreamHandlers handlers;
    // The captured number is compared with the current one on each call; stop() or a newer start()
    // makes them differ.
    handlers.onHeaders = [this, generation](int status, std::optional<std::uint64_t> length) {
        if (generation == m_generation)
            headers(status, length);
    };
    handlers.onData = [this, generation](std::string_view chunk) {
        if (generation == m_generation)
            data(chunk);
    };
    handlers.onEnd = [this, generation](std::string e) {
        if (generation == m_generation)
            end(e);
    };
    m_stream = m_streamer.open(url, std::move(handlers));
    armStall();
    if (m_events.started)
        m_events.started(m_size);
}

void PackageDownload::cancel()
{
    if (running())
        fail("download cancelado");
}

// Armed at the start, on accepted headers and after each non-empty chunk, so it limits silence and
// not the total duration.
void PackageDownload::armStall()
{
    m_stall.start(m_stallMs, [this] {
        fail("download parado: nada recebido em " + std::to_string(m_stallMs / 1000) + " s");
    });
}

void PackageDownload::headers(int status, std::optional<std::uint64_t> length)
{
    if (status < 200 || status > 299) {
        fail("o servidor respondeu " + std::to_string(status) + " ao pedido do pacote");
        return;
    }
    // A response without a length is let through; the byte counts in data() and end() still
    // enforce the size.
    if (length && *length != m_size) {
        fail("o servidor anuncia " + std::to_string(*length) + " bytes; o manifesto, " + std::to_string(m_size));
        return;
    }
    armStall();
}

void PackageDownload::data(std::string_view chunk)
{
    if (chunk.empty())
        return;
    // m_received never exceeds m_size, so the subtraction cannot wrap. With 100 bytes expected and
    // 90 received, a chunk of 11 is refused before any of it is written.
    if (chunk.size() > m_size - m_received) {
        fail("o pacote passa dos " + std::to_string(m_size) + " bytes anunciados");
        return;
    }
    std::string error;
    if (!m_sink->write(chunk, error)) {
        fail(error);
        return;
    }
    m_received += chunk.size();
    armStall();
    if (m_events.progress)
        m_events.progress(chunk.size());
}

void PackageDownload::end(const std::string& error)
{
    if (!error.empty()) {
        fail("download interrompido: " + error);
        return;
    }
    if (m_received != m_size) {
        fail("download incompleto: " + std::to_string(m_received) + " de " + std::to_string(m_size) + " bytes");
        return;
    }
    std::string why;
    // stop() clears m_sink, so the pointer is kept here. For the same reason a failed finish() is
    // handled on the spot: fail() would no longer find a sink to discard.
    PackageSink* sink = m_sink;
    stop();
    if (!sink->finish(why)) {
        sink->discard();
        if (m_events.failed)
            m_events.failed(why);
        return;
    }
    if (m_events.finished)
        m_events.finished();
}

void PackageDownload::fail(const std::string& error)
{
    // Taken before stop() clears it. The stream and timer are shut down before the listener hears
    // of the failure.
    PackageSink* sink = m_sink;
    stop();
    if (sink)
        sink->discard();
    if (m_events.failed)
        m_events.failed(error);
}

void PackageDownload::stop()
{
    // Advancing the number comes first, so a callback fired while the stream is being torn down is
    // already ignored.
    ++m_generation;
    m_stall.cancel();
    m_stream.reset();
    m_sink = nullptr;
}

} // namespace velkor
