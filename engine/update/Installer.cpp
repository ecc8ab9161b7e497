/*
 * Unpacks a gzip package into a temporary file beside the target and swaps it in by rename. Each
 * step runs only while the error text is still empty, so the first failure is the one reported,
 * and the temporary file is then deleted. The target's name is touched only by the final rename,
 * after the content is complete, executable and synced, so a failure before that leaves the
 * current executable in place.
 */
#include "update/Installer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace velkor {

namespace {

// Examples: "velkor" gives ".", "/velkor" gives "/", and "/opt/velkor" gives "/opt".
std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// write() may take fewer bytes than asked, so the loop moves on by what was accepted; a signal
// that interrupts it only causes a retry.
bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Inflates the whole gzip stream into fd; empty on success.
std::string gunzipInto(const std::string& packagePath, int fd, std::uint64_t maxBytes)
{
    const int in = ::open(packagePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return sysError("não foi possível ler o pacote " + packagePath);
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only a gzip wrapper and check its CRC and
    // length trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        ::close(in);
        return "não foi possível abrir o pacote (zlib)";
    }
    std::vector<unsigned char> input(64 * 1024), output(256 * 1024);
    std::uint64_t total = 0;
    std::string error;
    int status = Z_OK;
    while (error.empty() && status != Z_STREAM_END) {
        const ssize_t n = ::read(in, input.data(), input.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = sysError("não foi possível ler o pacote");
            break;
        }
        // End of file before Z_STREAM_END means the gzip trailer was never reached.
        if (n == 0) {
            error = "o pacote está truncado (gzip incompleto)";
            break;
        }
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(n);
        // One input block can inflate to more than the output buffer holds, so inflate is called
        // repeatedly on the same block.
        while (error.empty() && z.avail_in > 0 && status != Z_STREAM_END) {
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END) {
                error = "o pacote não é um gzip válido";
                break;
            }
            const std::size_t produced = output.size() - z.avail_out;
            total += produced;
            // Tested before the write, so the file on disk never grows past maxBytes even when a
            // small package expands enormously.
            if (total > maxBytes)
                error = "o conteúdo do pacote passa do tamanho permitido";
            else if (!writeAll(fd, output.data(), produced))
                error = sysError("não foi possível gravar o novo executável");
        }
        if (error.empty() && status == Z_STREAM_END && z.avail_in > 0)
            error = "o pacote tem bytes depois do gzip";
    }
    inflateEnd(&z);
    ::close(in);
    if (error.empty() && total == 0)
        error = "o pacote está vazio";
    return error;
}

} // namespace

std::string previousCopyPath(const std::string& target) { return target + ".previous"; }

std::string installPackage(const std::string& packagePath, const std::string& target, std::uint64_t maxBytes)
{
    const std::string folder = folderOf(target);
    if (::access(folder.c_str(), W_OK) != 0)
        return "a pasta " + folder + " não permite escrita: instale a atualização à mão ou rode o Velkor de uma pasta "
               "gravável";
    // The temporary file sits in the target's own folder because rename() is atomic only within
    // one filesystem.
    std::string temp = folder + "/.velkor-update-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return sysError("não foi possível criar o novo executável em " + folder);
    std::string error = gunzipInto(packagePath, fd, maxBytes);
    // mkostemp creates the file with mode 0600, which nobody could execute.
    if (error.empty() && ::fchmod(fd, 0755) != 0)
        error = sysError("não foi possível tornar executável o novo arquivo");
    if (error.empty() && ::fsync(fd) != 0)
        error = sysError("não foi possível gravar o novo executável");
    // The descriptor is closed on every path, but a close failure is reported only when nothing
    // failed earlier.
    if (::close(fd) != 0 && error.empty())
        error = sysError("não foi possível gravar o novo executável");
    if (error.empty()) {
        const std::string previous = previousCopyPath(target);
        // link() refuses an existing name, so the older copy has to go first. ENOENT is accepted
        // in both calls: there may be no previous copy yet, and no target on a first install. The
        // hard link gives the current executable a second name, which survives when the rename
        // takes over the first.
        if (::unlink(previous.c_str()) != 0 && errno != ENOENT)
            error = sysError("não foi possível substituir a cópia anterior " + previous);
        else if (::link(target.c_str(), previous.c_str()) != 0 && errno != ENOENT)
            error = sysError("não foi possível guardar a cópia anterior " + previous);
    }
    if (error.empty() && ::rename(temp.c_str(), target.c_str()) != 0)
        error = sysError("não foi possível pôr o novo executável no lugar de " + target);
    if (!error.empty()) {
        ::unlink(temp.c_str());
        return error;
    }
    // Syncing the folder makes the rename itself durable. The result is ignored because the new
    // executable is already in place by then.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace velkor
