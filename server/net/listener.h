#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "http_session.h"

namespace skarvo::server {

// Accepts TCP connections and starts one HTTP session (plain, or TLS when a context is given)
// for each, on one of the event loops.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Throws boost::system::system_error with the cause when the address cannot be bound.
  // Accepts on the first loop and spreads the connections over all of them in turn.
  Listener(const std::vector<std::unique_ptr<net::io_context>>& loops, net::ip::tcp::endpoint endpoint,
           SessionShared shared, net::ssl::context* tls);

  void run() { do_accept(); }
  void stop();
  net::ip::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

 private:
  void do_accept();
  void on_accept(beast::error_code ec, net::ip::tcp::socket socket);

  const std::vector<std::unique_ptr<net::io_context>>& loops_;
  std::size_t next_loop_ = 0;
  net::ip::tcp::acceptor acceptor_;
  net::steady_timer retry_;
  SessionShared shared_;
  net::ssl::context* tls_;
  ThrottledWarning full_warning_;
};

}  // namespace skarvo::server
