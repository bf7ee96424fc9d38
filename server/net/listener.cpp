#include "listener.h"

namespace skarvo::server {

Listener::Listener(net::io_context& ioc, net::ip::tcp::endpoint endpoint, SessionShared shared,
                   net::ssl::context* tls)
    : ioc_(ioc),
      acceptor_(net::make_strand(ioc)),
      retry_(acceptor_.get_executor()),
      shared_(shared),
      tls_(tls) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(net::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
}

void Listener::stop() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor_.close(ec);
  });
}

void Listener::do_accept() {
  acceptor_.async_accept(net::make_strand(ioc_),
                         beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(beast::error_code ec, net::ip::tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors, most likely: pause briefly instead of spinning on the error.
    spdlog::warn("accept failed: {}", ec.message());
    retry_.expires_after(std::chrono::milliseconds(200));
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
            "connection from {} refused: {} connections open, the most allowed ({} more "
            "refusals not logged)",
            peer.address().to_string(), shared_.connections.max_total(), held_back);
    } else if (tls_) {
      std::make_shared<HttpSession<TlsStream>>(shared_, peer.address(), std::move(slot), std::move(socket),
                                               *tls_)
          ->run();
    } else {
      std::make_shared<HttpSession<PlainStream>>(shared_, peer.address(), std::move(slot), std::move(socket))
          ->run();
    }
  }
  do_accept();
}

}  // namespace skarvo::server
