#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>

#include "http_session.h"

namespace skarvo::server {

// Accepts TCP connections and starts one HTTP session (plain, or TLS when a context is given)
// on a strand of its own for each.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Throws boost::system::system_error with the cause when the address cannot be bound.
  Listener(net::io_context& ioc, net::ip::tcp::endpoint endpoint, SessionShared shared,
           net::ssl::context* tls);

  void run() { do_accept(); }
  void stop();
  net::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

 private:
  void do_accept();
  void on_accept(beast::error_code ec, net::ip::tcp::socket socket);

  net::io_context& ioc_;
  net::ip::tcp::acceptor acceptor_;
  net::steady_timer retry_;
  SessionShared shared_;
  net::ssl::context* tls_;
  ThrottledWarning full_warning_;
};

}  // namespace skarvo::server
