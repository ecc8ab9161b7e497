/*
 * Makes keys, signatures and checks by running the minisign program, and holds the file and gzip
 * helpers the update tests share. Files made through path() live in the object's scratch folder,
 * so a Key is of use only while its tool exists. A failed run leaves its reason in lastError, and
 * generate() and sign() then return empty values.
 */
#include "support/MinisignTool.h"

#include <QByteArray>
#include <QProcess>

#include <fstream>
#include <iterator>
#include <zlib.h>

namespace velkor::testing {

bool MinisignTool::run(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("minisign"), args);
    if (!p.waitForStarted(10'000)) {
        lastError = "minisign did not start (scripts/install.sh installs it)";
        return false;
    }
    // Ends the program's standard input, so a prompt would read end of file instead of waiting for
    // an answer.
    p.closeWriteChannel();
    p.waitForFinished(30'000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        lastError = "minisign " + args.join(' ').toStdString() + ": " + p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

MinisignTool::Key MinisignTool::generate(const std::string& name)
{
    Key k{path(name + ".pub"), path(name + ".key"), {}};
    // -W makes a key without a password, so later signing needs no prompt, and -f overwrites files
    // of the same name.
    if (!run({"-G", "-W", "-f", "-p", QString::fromStdString(k.publicFile), "-s", QString::fromStdString(k.secretFile)}))
        return {};
    // Encodes the whole public file, its comment line included, and not just the key line.
    k.setting = QByteArray::fromStdString(readAll(k.publicFile)).toBase64().toStdString();
    return k;
}

std::string MinisignTool::sign(const Key& key, const std::string& file, const std::string& trustedComment, bool legacy)
{
    const std::string out = file + ".minisig";
    QStringList args{"-S", "-s", QString::fromStdString(key.secretFile), "-m", QString::fromStdString(file), "-x",
                     QString::fromStdString(out), "-t", QString::fromStdString(trustedComment)};
    if (legacy)
        args.prepend("-l");
    return run(args) ? readAll(out) : std::string();
}

bool MinisignTool::verifies(const Key& key, const std::string& file, const std::string& signature)
{
    const std::string sig = path("check.minisig");
    writeAll(sig, signature);
    return run({"-V", "-q", "-p", QString::fromStdString(key.publicFile), "-m", QString::fromStdString(file), "-x",
                QString::fromStdString(sig)});
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of this statement, so the bytes are handed to the
    // system before a caller starts another program on the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string gzipped(const std::string& bytes)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so one deflate call with Z_FINISH can write the whole stream; the
    // resize below cuts the rest off.
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace velkor::testing
