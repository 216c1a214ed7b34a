#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace quorvel::db {

// The two connections requests and streams are served on. Code that serves
// both is written once, over either; timeouts are set on the TCP layer,
// boost::beast::get_lowest_layer(connection).
using PlainConnection = boost::beast::tcp_stream;
using TlsConnection = boost::beast::ssl_stream<boost::beast::tcp_stream>;

} // namespace quorvel::db
