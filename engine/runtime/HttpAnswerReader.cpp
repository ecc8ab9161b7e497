/*
 * Parses one HTTP answer incrementally as a state machine over a byte buffer. Each feed appends
 * its bytes and advances as far as they allow: first the header block, which decides how the body
 * is delimited, then the body itself. Steps that lack data return More and leave the phase as it
 * is, so the next feed resumes there. Failure is final, while bytes that follow a complete answer
 * stay in the buffer as leftover. The owner must call end() when the connection closes, since a
 * body without a length or chunked coding is complete only then.
 */
#include "runtime/HttpAnswerReader.h"

#include "runtime/Ascii.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace velkor {

namespace {

// The comma-separated tokens of a header value, trimmed and lowered.
template <class Fn>
void eachToken(std::string_view value, Fn fn)
{
    // An empty value yields no token, "a,,b" yields an empty one in the middle, and a trailing
    // comma adds none.
    while (!value.empty()) {
        const auto comma = value.find(',');
        fn(asciiLower(asciiTrimView(value.substr(0, comma))));
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
}

bool parseDecimal(std::string_view text, std::uint64_t& out)
{
    // Digits only, so signs and blanks are refused; 18 digits always fit in 64 bits.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

HttpAnswerReader::Step HttpAnswerReader::fail(std::string text)
{
    m_phase = Phase::Failed;
    m_error = std::move(text);
    return Step::Failed;
}

// Removes the line and its CRLF from the buffer; when no CRLF has arrived yet, the buffer is left
// as it was.
bool HttpAnswerReader::takeLine(std::string& line)
{
    const auto at = m_buffer.find("\r\n");
    if (at == std::string::npos)
        return false;
    line.assign(m_buffer, 0, at);
    m_buffer.erase(0, at + 2);
    return true;
}

HttpAnswerReader::Step HttpAnswerReader::feed(std::string_view bytes)
{
    if (m_phase == Phase::Failed)
        return Step::Failed;
    // Appended even after Done, so that `leftover()` also covers bytes fed later.
    m_buffer.append(bytes);
    if (m_phase == Phase::Done)
        return Step::Done;
    if (m_phase == Phase::Head) {
        const Step step = readHead();
        // More has two meanings here: still in Head, it waits for bytes; past Head, the body may
        // already be in the buffer and is read in this same call.
        if (step != Step::More || m_phase == Phase::Head)
            return step;
    }
    return readBody();
}

HttpAnswerReader::Step HttpAnswerReader::readHead()
{
    // Each pass handles one complete header block; an interim answer leads to another pass over
    // the remaining bytes.
    for (;;) {
        const auto end = m_buffer.find("\r\n\r\n");
        // The limit applies to unfinished headers too, so the buffer cannot grow without bound
        // while waiting for the blank line.
        if (end == std::string::npos)
            return m_buffer.size() > kHeadLimit ? fail("answer headers too large") : Step::More;
        if (end > kHeadLimit)
            return fail("answer headers too large");
        // Keeps the CRLF of the last line, so each line in `head` ends with one and the searches
        // below always find it. The erase drops the blank line as well.
        const std::string head = m_buffer.substr(0, end + 2);
        m_buffer.erase(0, end + 4);

        std::string_view rest(head);
        const auto lineEnd = rest.find("\r\n");
        const std::string_view statusLine = rest.substr(0, lineEnd);
        rest.remove_prefix(lineEnd + 2);
        // "HTTP/1.x SSS reason"
        if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' '
            || (statusLine.size() > 12 && statusLine[12] != ' '))
            return fail("malformed status line");
        std::uint64_t status = 0;
        if (!parseDecimal(statusLine.substr(9, 3), status) || status < 100)
            return fail("malformed status line");
        const bool http10 = statusLine[7] == '0';

        HttpResponse response;
        response.status = static_cast<int>(status);
        // HTTP/1.1 keeps the connection by default, while 1.0 does so only when it sends
        // `keep-alive`.
        bool keepAlive = !http10;
        std::optional<std::uint64_t> length;
        std::optional<bool> chunked; // set when Transfer-Encoding is present
        while (!rest.empty()) {
            const auto eol = rest.find("\r\n");
            const std::string_view line = rest.substr(0, eol);
            rest.remove_prefix(eol + 2);
            const auto colon = line.find(':');
            // Refuses a line without a colon or with an empty name, a continuation line that
            // starts with a blank, and blanks inside the name or before the colon.
            if (colon == 0 || colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t'
                || line.substr(0, colon).find_first_of(" \t") != std::string_view::npos)
                return fail("malformed header line");
            HttpHeader header{std::string(line.substr(0, colon)), asciiTrim(line.substr(colon + 1))};
            if (sameHeaderName(header.name, "Connection")) {
                eachToken(header.value, [&](const std::string& token) {
                    if (token == "close")
                        keepAlive = false;
                    else if (token == "keep-alive" && http10)
                        keepAlive = true;
                });
            } else if (sameHeaderName(header.name, "Content-Length")) {
                bool valid = true;
                eachToken(header.value, [&](const std::string& token) {
                    std::uint64_t n = 0;
                    // Repeated lengths are accepted only when equal: "5, 5" gives 5, while "5, 6"
                    // fails, whether in one header or across two.
                    if (!parseDecimal(token, n) || (length && *length != n))
                        valid = false;
                    length = n;
                });
                if (!valid)
                    return fail("invalid Content-Length");
            } else if (sameHeaderName(header.name, "Transfer-Encoding")) {
                // Each token overwrites the last, so the final coding decides: "gzip, chunked" is
                // chunked, "chunked, gzip" is read until the connection closes.
                eachToken(header.value, [&](const std::string& token) { chunked = token == "chunked"; });
            }
            response.headers.push_back(std::move(header));
        }
        if (status < 200 && status != 101)
            continue; // an interim answer: the final one follows

        m_response = std::move(response);
        m_keepAlive = keepAlive;
        // Tested before the length headers, because these answers have no body even when they
        // announce one.
        if (m_bodiless || status < 200 || status == 204 || status == 304) {
            m_mode = Mode::None;
            if (status == 101)
                m_keepAlive = false; // the connection now speaks another protocol
        } else if (chunked) {
            // Transfer-Encoding takes precedence, so a Content-Length beside it does not delimit
            // the body.
            m_mode = *chunked ? Mode::Chunked : Mode::UntilClose;
        } else if (length) {
            // Refused from the announced length, before any of the body is stored.
            if (*length > kBodyLimit)
                return fail("answer too large");
            m_mode = Mode::Length;
            m_remaining = *length;
        } else {
            m_mode = Mode::UntilClose;
        }
        switch (m_mode) {
        case Mode::None: m_phase = Phase::Done; return Step::Done;
        case Mode::Chunked: m_phase = Phase::ChunkSize; break;
        default: m_phase = Phase::Body; break;
        }
        if (m_mode == Mode::Length && m_remaining == 0) {
            m_phase = Phase::Done;
            return Step::Done;
        }
        return Step::More;
    }
}

HttpAnswerReader::Step HttpAnswerReader::readBody()
{
    std::string& body = m_response.body;
    // Moves what is available, up to what is still due: with 10 bytes remaining and 4 buffered, it
    // takes 4 and leaves 6 due.
    const auto takeData = [&] {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, m_buffer.size()));
        body.append(m_buffer, 0, n);
        m_buffer.erase(0, n);
        m_remaining -= n;
    };
    for (;;) {
        std::string line;
        switch (m_phase) {
        case Phase::Body:
            if (m_mode == Mode::UntilClose) {
                // No length was announced, so the limit is checked against the running total at
                // each feed.
                if (body.size() + m_buffer.size() > kBodyLimit)
                    return fail("answer too large");
                body += m_buffer;
                m_buffer.clear();
                return Step::More;
            }
            takeData();
            if (m_remaining > 0)
                return Step::More;
            m_phase = Phase::Done;
            return Step::Done;
        case Phase::ChunkSize: {
            if (!takeLine(line))
                return m_buffer.size() > kHeadLimit ? fail("malformed chunk") : Step::More;
            // Anything after ';' is a chunk extension and is ignored: "1A;x=1" is a chunk of 26
            // bytes.
            const std::string_view size = asciiTrimView(std::string_view(line).substr(0, line.find(';')));
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
            // At most 15 hex digits keeps n below 2^60, so the sum in the next check cannot wrap
            // around.
            if (size.empty() || size.size() > 15 || ec != std::errc() || end != size.data() + size.size())
                return fail("malformed chunk");
            if (body.size() + n > kBodyLimit)
                return fail("answer too large");
            m_remaining = n;
            // A chunk of size zero marks the end of the data; only trailer lines and a blank line
            // follow.
            m_phase = n == 0 ? Phase::Trailers : Phase::ChunkData;
            break;
        }
        case Phase::ChunkData:
            takeData();
            if (m_remaining > 0)
                return Step::More;
            m_phase = Phase::ChunkEnd;
            break;
        case Phase::ChunkEnd:
            // The data must be followed directly by CRLF. One byte may be half of it, so wait; two
            // bytes or more without a CRLF can no longer be valid.
            if (!takeLine(line))
                return m_buffer.size() >= 2 ? fail("malformed chunk") : Step::More;
            if (!line.empty())
                return fail("malformed chunk");
            m_phase = Phase::ChunkSize;
            break;
        case Phase::Trailers:
            if (!takeLine(line))
                return m_buffer.size() > kHeadLimit ? fail("malformed chunk") : Step::More;
            // The blank line ends the answer, and what follows it stays in the buffer.
            if (line.empty()) {
                m_phase = Phase::Done;
                return Step::Done;
            }
            break; // trailer fields are not kept
        case Phase::Done: return Step::Done;
        case Phase::Failed: return Step::Failed;
        case Phase::Head: return Step::More;
        }
    }
}

HttpAnswerReader::Step HttpAnswerReader::end()
{
    // Closing is the normal end of a body read until close; any other unfinished phase means the
    // answer was cut short.
    if (m_phase == Phase::Done || (m_phase == Phase::Body && m_mode == Mode::UntilClose)) {
        m_phase = Phase::Done;
        return Step::Done;
    }
    if (m_phase == Phase::Failed)
        return Step::Failed;
    // The text is chosen before fail() runs, while m_phase still tells whether the headers had
    // been read.
    return fail(headersDone() ? "the connection closed before the answer was complete"
                              : "the connection closed without an answer");
}

} // namespace velkor
