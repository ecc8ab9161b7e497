#pragma once

#include "runtime/Http.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velkor {

// Reads one HTTP/1.1 answer from the bytes of a connection, fed in pieces of any size: the status line and
// headers (interim 1xx answers skipped), then a body delimited by Content-Length, chunked coding, or the end of
// the connection. Owns no socket (the lean client feeds it).
class HttpAnswerReader {
public:
    static constexpr std::size_t kHeadLimit = 64 * 1024;
    static constexpr std::uint64_t kBodyLimit = 64ull * 1024 * 1024;

    enum class Step { More, Done, Failed };

    // `bodiless`: the answer to a HEAD request, which has headers only.
    explicit HttpAnswerReader(bool bodiless = false) : m_bodiless(bodiless) {}

    // Consumes what it can of `bytes`; after Done, `leftover()` holds what came after the answer.
    Step feed(std::string_view bytes);
    // The connection ended: Done when the answer is whole (a body read to the end), Failed otherwise.
    Step end();

    bool headersDone() const { return m_phase > Phase::Head; }
    // The connection may carry another exchange: HTTP/1.1 without `Connection: close` (or 1.0 with keep-alive),
    // and a body whose end was marked by its length or coding.
    bool reusable() const { return m_keepAlive && m_mode != Mode::UntilClose; }
    const std::string& error() const { return m_error; }
    const std::string& leftover() const { return m_buffer; }
    HttpResponse& response() { return m_response; }

private:
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done, Failed };
    enum class Mode { None, Length, Chunked, UntilClose };

    Step fail(std::string text);
    Step readHead();
    Step readBody();
    bool takeLine(std::string& line); // false: no whole line yet

    bool m_bodiless;
    Phase m_phase = Phase::Head;
    Mode m_mode = Mode::None;
    bool m_keepAlive = true;
    std::uint64_t m_remaining = 0; // of the body or of the current chunk
    std::string m_buffer;
    std::string m_error;
    HttpResponse m_response;
};

} // namespace velkor
