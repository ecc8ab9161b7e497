#pragma once

#include <QTemporaryDir>

#include <string>

namespace velkor::testing {

// Debian's minisign, run at test time: the independent signer and checker of release packages.
// Keys are made without a password in a scratch folder that goes with this object.
class MinisignTool {
public:
    struct Key {
        std::string publicFile;
        std::string secretFile;
        std::string setting; // the public-key file base64-encoded, as the updater's setting holds it
    };

    // Empty when minisign is missing or fails; the test then fails with its words.
    Key generate(const std::string& name);
    // The .minisig text of `file`, trusted comment as given; `legacy` makes the `Ed` form instead of `ED`.
    std::string sign(const Key& key, const std::string& file, const std::string& trustedComment, bool legacy = false);
    // minisign -V on the signature text.
    bool verifies(const Key& key, const std::string& file, const std::string& signature);

    std::string path(const std::string& name) const { return m_dir.filePath(QString::fromStdString(name)).toStdString(); }
    std::string lastError;

private:
    bool run(const QStringList& args);
    QTemporaryDir m_dir;
};

std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& bytes);
// gzip of the bytes, as a release package holds the executable.
std::string gzipped(const std::string& bytes);

} // namespace velkor::testing
