/*
 * Prepares the server's TLS identity and the context that serves it. selfSignedFiles derives two
 * file names, loadOrMakeSelfSigned fills in what is missing there, and serverContext loads a
 * certificate and key from disk into OpenSSL. The files are the only link between these steps, so
 * both must exist before serverContext runs. Making the pair reports failure through a return
 * value and a message, whereas building the context throws.
 */
#include "tls.h"

#include "certificate.h"

#include <openssl/ssl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>

namespace quorvel::db {
namespace ssl = boost::asio::ssl;

namespace {

// ECDHE only, AES-GCM or ChaCha20-Poly1305; TLS 1.3 keeps its own defaults.
constexpr const char* tls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

std::string hostName()
{
    // The buffer starts zeroed and its last byte is never offered to gethostname, so a cut-off
    // name is still terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// A file that can't be opened gives nullopt, while an empty one gives an empty string;
// loadOrMakeSelfSigned generates a key only in the first case.
std::optional<std::string> readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Created, never overwritten: two servers starting on the same data cannot
// end up with halves of two pairs.
bool writeNewFile(const std::string& file, const std::string& text, mode_t mode)
{
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor < 0)
        return false;
    // A short write counts as a failure.
    const bool written = ::write(descriptor, text.data(), text.size()) == ssize_t(text.size());
    // close comes first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(descriptor) == 0 && written;
}

CertificateRequest selfSignedRequest(const std::vector<std::string>& addresses)
{
    const auto now = std::chrono::system_clock::now();
    CertificateRequest request;
    const std::string host = hostName();
    request.commonName = host.empty() ? "quorvel-db" : host;
    request.hostNames = {"localhost"};
    // A host that calls itself "localhost" isn't listed twice; the address loop below skips
    // repeats in the same way, comparing the text.
    if (!host.empty() && host != "localhost")
        request.hostNames.push_back(host);
    request.addresses = {"127.0.0.1", "::1"};
    for (const std::string& address : addresses)
        if (std::find(request.addresses.begin(), request.addresses.end(), address) == request.addresses.end())
            request.addresses.push_back(address);
    // A little slack for clocks behind ours.
    request.notBefore = now - std::chrono::hours(1);
    // 3653 days are ten times 365 plus three leap days.
    request.notAfter = now + std::chrono::hours(24 * 3653);
    return request;
}

} // namespace

// Only the last extension is replaced: "a.b.db" gives "a.b.tls.crt", and a plain "data" gives
// "data.tls.crt". replace_extension changes its object, hence a fresh copy for each name.
TlsFiles selfSignedFiles(const std::string& dataFile)
{
    const std::filesystem::path path(dataFile);
    return {std::filesystem::path(path).replace_extension(".tls.crt").string(),
            std::filesystem::path(path).replace_extension(".tls.key").string()};
}

bool loadOrMakeSelfSigned(const TlsFiles& files, const std::vector<std::string>& addresses, std::string& error)
{
    const auto keyText = readFile(files.key);
    if (keyText)
        // Whoever else can read it could pass for this server.
        ::chmod(files.key.c_str(), S_IRUSR | S_IWUSR);
    // With both files present neither is parsed here; serverContext finds out whether they are
    // usable and belong together.
    if (keyText && std::filesystem::exists(files.certificate))
        return true;
    try {
        // A key without its certificate is what a start stopped halfway leaves:
        // no certificate was served yet, so a new one for that key pins nothing.
        std::optional<PrivateKey> key = keyText ? PrivateKey::fromPem(*keyText) : PrivateKey::generate();
        if (!key) {
            error = "the TLS key file " + files.key + " holds no key";
            return false;
        }
        // The key is written before the certificate, so an interruption between the two leaves the
        // case handled above. A key file that exists but can't be read also arrives here, and
        // exclusive creation then fails instead of replacing it.
        if (!keyText && !writeNewFile(files.key, key->pem(), S_IRUSR | S_IWUSR)) {
            error = "cannot create the TLS key file " + files.key;
            return false;
        }
        const Certificate certificate = issueCertificate(selfSignedRequest(addresses), *key);
        // The certificate is readable by everyone, since clients are sent it anyway.
        if (!writeNewFile(files.certificate, certificate.pem(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH)) {
            error = "cannot create the TLS certificate file " + files.certificate;
            return false;
        }
    } catch (const std::exception& failure) {
        error = std::string("cannot make a self-signed certificate: ") + failure.what();
        return false;
    }
    return true;
}

ssl::context serverContext(const TlsFiles& files)
{
    ssl::context context(ssl::context::tls_server);
    // A borrowed pointer: `context` still owns the native object and frees it.
    SSL_CTX* native = context.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Idle streams, most of them, give their record buffers back.
    SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
    // This list governs TLS 1.2 only.
    if (SSL_CTX_set_cipher_list(native, tls12Ciphers) != 1)
        throw std::runtime_error("no TLS 1.2 cipher available");
    if (SSL_CTX_use_certificate_chain_file(native, files.certificate.c_str()) != 1)
        throw std::runtime_error("cannot use the certificate " + files.certificate + ": " + openSslReason());
    if (SSL_CTX_use_PrivateKey_file(native, files.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot use the key " + files.key + ": " + openSslReason());
    // The two come from separate files, so a mismatched pair stops the start rather than each
    // later handshake.
    if (SSL_CTX_check_private_key(native) != 1)
        throw std::runtime_error("the key " + files.key + " does not match the certificate " + files.certificate);
    return context;
}

std::string servedFingerprint(ssl::context& context)
{
    // Read from the context and not from the file, so it describes what is being served even if
    // the file has changed since loading. The get0 call adds no reference; the certificate still
    // belongs to the context.
    return Certificate::sharing(SSL_CTX_get0_certificate(context.native_handle())).sha256Fingerprint();
}

} // namespace quorvel::db
