#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Key pairs and X.509 certificates made with OpenSSL: the server's own
// self-signed certificate, and whatever authorities and leaves a test needs.
// Failures of OpenSSL itself throw std::runtime_error with its reason.
namespace quorvel::db {

// An EC P-256 key pair.
class PrivateKey {
public:
    static PrivateKey generate();
    // Nothing when `pem` holds no private key.
    static std::optional<PrivateKey> fromPem(std::string_view pem);
    // Takes ownership of `key`.
    explicit PrivateKey(EVP_PKEY* key);

    // PKCS #8, unencrypted: keep it readable by its owner alone.
    std::string pem() const;
    EVP_PKEY* get() const { return m_key.get(); }

private:
    std::shared_ptr<EVP_PKEY> m_key;
};

class Certificate {
public:
    // Nothing when `pem` holds no certificate.
    static std::optional<Certificate> fromPem(std::string_view pem);

    // Takes ownership of `certificate`.
    explicit Certificate(X509* certificate);
    // Shares `certificate` with whoever holds it (one more reference).
    static Certificate sharing(X509* certificate);

    std::string pem() const;
    // The SHA-256 of the DER form, as `openssl x509 -fingerprint -sha256`
    // writes it: upper-case hexadecimal bytes between colons.
    std::string sha256Fingerprint() const;
    X509* get() const { return m_certificate.get(); }

private:
    std::shared_ptr<X509> m_certificate;
};

struct CertificateRequest {
    std::string commonName;
    // Subject alternative names: DNS names, and IPv4 or IPv6 addresses.
    std::vector<std::string> hostNames;
    std::vector<std::string> addresses;
    std::chrono::system_clock::time_point notBefore;
    std::chrono::system_clock::time_point notAfter;
    // May sign other certificates.
    bool authority = false;
};

// Who signs a certificate.
struct Issuer {
    const Certificate& certificate;
    const PrivateKey& key;
};

// Why the last OpenSSL call failed, in OpenSSL's words; clears its errors.
std::string openSslReason();

// A certificate for `subject`'s public key, with a random serial, signed
// with SHA-256 by `issuer`, or by `subject` itself when there is none.
// Throws std::invalid_argument for an address that is none.
Certificate issueCertificate(const CertificateRequest& request, const PrivateKey& subject,
                             const std::optional<Issuer>& issuer = std::nullopt);

} // namespace quorvel::db
