#pragma once

#include "command_line.h"

#include <boost/asio/ssl/context.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::db {

// Where --tls-self-signed keeps its pair, beside the data file
// (quorvel-db.sqlite3 → quorvel-db.tls.crt and quorvel-db.tls.key).
TlsFiles selfSignedFiles(const std::string& dataFile);

// Makes what is missing of `files`: a P-256 key readable by its owner alone,
// and a self-signed certificate for `addresses`, loopback and this host's
// name, valid ten years. What exists is kept, so pins given out stay valid.
// False, with `error` saying why, when a file cannot be read or written.
bool loadOrMakeSelfSigned(const TlsFiles& files, const std::vector<std::string>& addresses, std::string& error);

// A server context for `files`: TLS 1.2 and newer, forward-secret AEAD
// ciphers in the server's order, no compression, no renegotiation. Throws
// std::runtime_error when the files cannot be used.
boost::asio::ssl::context serverContext(const TlsFiles& files);

// The SHA-256 fingerprint of the certificate `context` serves, as openssl
// writes it (AA:BB:…).
std::string servedFingerprint(boost::asio::ssl::context& context);

} // namespace quorvel::db
