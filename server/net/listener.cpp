/*
 * Accepts connections in a chain: each completed accept starts the next, so one is pending at a
 * time and next_loop_ and full_warning_ need no lock. A new socket is tied to the loop picked for
 * it, gets a connection slot, and moves with that slot into a session posted to that loop. The
 * chain ends once the acceptor is closed.
 */
#include "listener.h"

namespace skarvo::server {

Listener::Listener(const std::vector<std::unique_ptr<net::io_context>>& loops,
                   net::ip::tcp::endpoint endpoint, SessionShared shared, net::ssl::context* tls)
    : loops_(loops),
      acceptor_(loops.front()->get_executor()),
      retry_(acceptor_.get_executor()),
      shared_(shared),
      tls_(tls) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
}

// Closes on the acceptor's own loop, as the acceptor must not be touched from two threads.
// Sessions already started go on.
void Listener::stop() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor_.close(ec);
  });
}

void Listener::do_accept() {
  // Round robin: with three loops, connections go to 0, 1, 2, then 0 again.
  auto& loop = *loops_[next_loop_++ % loops_.size()];
  acceptor_.async_accept(loop.get_executor(),
                         beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

namespace {
// A session starts on its own loop, which may not be the accepting one.
template <class Session>
void start(std::shared_ptr<Session> session) {
  // Taken first, because the capture below empties `session`.
  auto executor = session->executor();
  net::post(executor, [session = std::move(session)] { session->run(); });
}
}  // namespace

void Listener::on_accept(beast::error_code ec, net::ip::tcp::socket socket) {
  // An accept that succeeded just before the close still arrives here without an error, hence the
  // is_open() test.
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors, most likely: pause briefly instead of spinning on the error.
    spdlog::warn("accept failed: {}", ec.message());
    retry_.expires_after(std::chrono::milliseconds(200));
    // stop() leaves this timer running; an accept on the closed acceptor then fails and ends
    // above.
    retry_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec) self->do_accept();
    });
    return;
  } else {
    beast::error_code ep_ec;
    const auto peer = socket.remote_endpoint(ep_ec);
    auto slot = shared_.connections.open();
    if (ep_ec) {
      spdlog::debug("accepted connection gone at once: {}", ep_ec.message());
    } else if (!slot) {
      std::size_t held_back = 0;
      if (full_warning_.due(held_back))
        spdlog::warn(
            "connection from {} refused: {} connections open, the most allowed, or {} of them not "
            "registered ({} more refusals not logged)",
            peer.address().to_string(), shared_.connections.limits().total,
            shared_.connections.limits().unregistered, held_back);
    } else if (tls_) {
      start(std::make_shared<HttpSession<TlsStream>>(shared_, peer.address(), std::move(slot),
                                                     std::move(socket), *tls_));
    } else {
      start(std::make_shared<HttpSession<PlainStream>>(shared_, peer.address(), std::move(slot),
                                                       std::move(socket)));
    }
  }
  do_accept();
}

}  // namespace skarvo::server
