/*
 * Wraps OpenSSL keys and certificates in shared pointers, converts them to and from PEM, and
 * issues new certificates. issueCertificate() fills an empty certificate step by step through the
 * helpers above it and signs it last, because the signature covers everything set before. The
 * parsers answer unreadable text with nothing, while other OpenSSL failures go through fail(),
 * which throws with the reason from OpenSSL's error queue. That queue is shared by the calls of a
 * thread, so code that swallows an error also clears it.
 */
#include "certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace quorvel::db {
namespace {

// Call it right after the failed OpenSSL call, while the reason is still queued; building the
// message empties the queue.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + openSslReason());
}

// The free function is part of the type, so the pointer needs no room for a deleter and cannot be
// paired with the wrong one.
template <typename Object, void (*Free)(Object*)>
using Owned = std::unique_ptr<Object, std::integral_constant<decltype(Free), Free>>;

using Bio = Owned<BIO, BIO_free_all>;
using Extension = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Number = Owned<BIGNUM, BN_free>;

// The BIO reads `text` in place without copying it, so the text must outlive the BIO.
Bio readingBio(std::string_view text)
{
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The data still belongs to the BIO and goes with it, hence the copy into a string.
std::string contents(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// `value` is in the syntax of OpenSSL's configuration files, so pass only fixed text. X509_add_ext
// adds a copy at the end (-1), and the original is freed on return.
void addExtension(X509* certificate, X509V3_CTX& context, int nid, const char* value)
{
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || !X509_add_ext(certificate, extension.get(), -1))
        fail(std::string("cannot add the extension ") + OBJ_nid2sn(nid));
}

// Built name by name, never from a configuration string, so a host name
// cannot smuggle in other entries.
void addAlternativeNames(X509* certificate, const CertificateRequest& request)
{
    // Ownership moves inward: set0 gives the text to the name, and the push gives the name to this
    // list. When a bad address throws halfway, the list frees what it has gathered so far.
    Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
    for (const std::string& host : request.hostNames) {
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        ASN1_STRING_set(text, host.data(), static_cast<int>(host.size()));
        GENERAL_NAME* name = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(name, GEN_DNS, text);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    for (const std::string& address : request.addresses) {
        ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(address.c_str());
        if (!bytes)
            throw std::invalid_argument("not an IP address: " + address);
        GENERAL_NAME* name = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(name, GEN_IPADD, bytes);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    // Without any names the extension is left out rather than added empty. The 0 marks it as not
    // critical.
    if (sk_GENERAL_NAME_num(names.get()) > 0 &&
        !X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT))
        fail("cannot add the alternative names");
}

void setSerial(X509* certificate)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        fail("no random serial");
    // ASN.1 integers are signed, so a set top bit would count as a minus sign: 0xFF becomes 0x7F,
    // leaving 127 random bits.
    bytes[0] &= 0x7f; // a positive number
    const Number serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)))
        fail("cannot set the serial");
}

void setValidity(X509* certificate, const CertificateRequest& request)
{
    using Clock = std::chrono::system_clock;
    // Fractions of a second are lost, as time_t counts whole ones here.
    if (!ASN1_TIME_set(X509_getm_notBefore(certificate), Clock::to_time_t(request.notBefore)) ||
        !ASN1_TIME_set(X509_getm_notAfter(certificate), Clock::to_time_t(request.notAfter)))
        fail("cannot set the validity");
}

} // namespace

std::string openSslReason()
{
    // The text stands when the queue is empty. Otherwise the oldest queued error is reported, and
    // the rest are dropped so that they do not turn up in a later message.
    char reason[256] = "unknown reason";
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    return reason;
}

// Copies of a PrivateKey share one EVP_PKEY, freed with the last of them.
PrivateKey::PrivateKey(EVP_PKEY* key) : m_key(key, EVP_PKEY_free) {}

PrivateKey PrivateKey::generate()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        fail("cannot make a key pair");
    return PrivateKey(key);
}

std::optional<PrivateKey> PrivateKey::fromPem(std::string_view pem)
{
    const Bio bio = readingBio(pem);
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // Text without a key is an ordinary answer here, so its error must not linger and be reported
    // for a later, unrelated failure.
    ERR_clear_error();
    if (!key)
        return std::nullopt;
    return PrivateKey(key);
}

std::string PrivateKey::pem() const
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), m_key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        fail("cannot write the key");
    return contents(bio.get());
}

Certificate::Certificate(X509* certificate) : m_certificate(certificate, X509_free) {}

Certificate Certificate::sharing(X509* certificate)
{
    // The extra reference balances the X509_free that the shared pointer will do; without it the
    // certificate would be freed under its other holder.
    X509_up_ref(certificate);
    return Certificate(certificate);
}

// Reads the first certificate in the text; others after it, as in a chain file, are ignored.
std::optional<Certificate> Certificate::fromPem(std::string_view pem)
{
    const Bio bio = readingBio(pem);
    X509* certificate = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    ERR_clear_error();
    if (!certificate)
        return std::nullopt;
    return Certificate(certificate);
}

std::string Certificate::pem() const
{
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), m_certificate.get()))
        fail("cannot write the certificate");
    return contents(bio.get());
}

std::string Certificate::sha256Fingerprint() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!X509_digest(m_certificate.get(), EVP_sha256(), digest, &size))
        fail("cannot hash the certificate");
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        // Room for a colon, two digits and the terminating zero. A 32-byte digest gives 64 digits
        // and 31 colons, 95 characters.
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += byte;
    }
    return text;
}

Certificate issueCertificate(const CertificateRequest& request, const PrivateKey& subject,
                             const std::optional<Issuer>& issuer)
{
    Certificate certificate(X509_new());
    X509* x509 = certificate.get();
    // Versions are encoded from zero: 2 means X.509 v3, the one that has extensions.
    if (!x509 || !X509_set_version(x509, 2))
        fail("cannot make a certificate");
    setSerial(x509);
    setValidity(x509, request);
    // Points into the certificate, so it is not freed here. The name must be complete before the
    // issuer is set, because a self-signed certificate copies its own subject as issuer.
    X509_NAME* name = X509_get_subject_name(x509);
    if (!X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(request.commonName.c_str()), -1, -1, 0))
        fail("cannot name the certificate");
    X509* signer = issuer ? issuer->certificate.get() : x509;
    if (!X509_set_issuer_name(x509, X509_get_subject_name(signer)) || !X509_set_pubkey(x509, subject.get()))
        fail("cannot fill in the certificate");

    X509V3_CTX context;
    // Gives the extensions their source: the key identifiers are derived from the subject's public
    // key and from the signer, so both must be in place by now.
    X509V3_set_ctx(&context, signer, x509, nullptr, nullptr, 0);
    addExtension(x509, context, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(x509, context, NID_authority_key_identifier, "keyid:always");
    // An authority may sign certificates and revocation lists; a leaf may only sign handshakes as
    // a TLS server. "critical" makes a verifier that does not understand the extension reject the
    // certificate.
    if (request.authority) {
        addExtension(x509, context, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(x509, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(x509, context, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(x509, context, NID_key_usage, "critical,digitalSignature");
        addExtension(x509, context, NID_ext_key_usage, "serverAuth");
    }
    addAlternativeNames(x509, request);

    // Must stay the last change to the certificate: anything altered afterwards would no longer
    // match the signature.
    if (!X509_sign(x509, (issuer ? issuer->key : subject).get(), EVP_sha256()))
        fail("cannot sign the certificate");
    return certificate;
}

} // namespace quorvel::db
