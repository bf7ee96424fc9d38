#pragma once

#include <spdlog/spdlog.h>

#include <atomic>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <optional>
#include <string>

#include "connection_counter.h"
#include "core/client_address.h"
#include "handshake.h"
#include "origin_check.h"
#include "plain_websocket.h"
#include "router.h"
#include "websocket_session.h"

namespace skarvo::server {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

struct SessionShared {
  Router& router;
  SignalingService& signaling;
  const WebSocketLimits& ws_limits;  // outlives every session
  const TrustedProxies& proxies;
  ConnectionCounter& connections;
  const WebSocketOrigins& origins;
};

// How long a response may wait for the client to take more bytes.
inline constexpr std::chrono::seconds kWriteIdleTimeout{30};

// No route takes more than the account API's largest body; refusing at the parser keeps
// oversized bodies from being buffered at all.
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;

inline ThrottledWarning& address_full_warning() {
  static ThrottledWarning warning;
  return warning;
}

inline ThrottledWarning& origin_refused_warning() {
  static ThrottledWarning warning;
  return warning;
}

// One HTTP connection (plain or TLS): reads requests one at a time, answers through the router,
// and hands a WebSocket upgrade at /ws over to a WebSocketSession.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  template <class... Args>
  HttpSession(SessionShared shared, net::ip::address peer, std::unique_ptr<ConnectionCounter::Slot> slot,
              Args&&... stream_args)
      : stream_(std::forward<Args>(stream_args)...),
        shared_(shared),
        peer_(peer),
        remote_(address_key(peer)),
        slot_(std::move(slot)) {}

  auto executor() { return stream_.get_executor(); }

  void run() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(15));
      stream_.async_handshake(
          net::ssl::stream_base::server,
          beast::bind_front_handler(&HttpSession::on_handshake, this->shared_from_this()));
    } else {
      do_read();
    }
  }

 private:
  void on_handshake(beast::error_code ec) {
    if (ec) {
      spdlog::debug("TLS handshake with {} failed: {}", remote_, ec.message());
      return;
    }
    do_read();
  }

  void do_read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) return do_close();
    if (ec) {
      if (ec == http::error::body_limit || ec == http::error::header_limit) {
        Request req;
        req.version(11);
        req.keep_alive(false);
        return write(text_response(req, http::status::payload_too_large, "Forespørselen er for stor.\n"));
      }
      spdlog::debug("HTTP read from {} failed: {}", remote_, ec.message());
      return;
    }
    Request req = parser_->release();
    if (const auto refusal = resolve_client(req); refusal != ConnectionCounter::Refusal::none)
      return refuse_full(std::move(req), refusal);
    if (websocket::is_upgrade(req)) {
      if (target_path(req.target()) != "/ws") {
        auto res = text_response(req, http::status::not_found, "Ikke funnet.\n");
        res.keep_alive(false);
        return write(std::move(res));
      }
      if (!shared_.origins.allows(req)) {
        std::size_t held_back = 0;
        if (origin_refused_warning().due(held_back))
          spdlog::warn("WebSocket from {} refused: origin {} is not allowed ({} more refusals not logged)",
                       remote_, std::string(req[http::field::origin]), held_back);
        auto res = text_response(req, http::status::forbidden, "Denne nettsiden kan ikke bruke tjenesten.\n");
        res.keep_alive(false);
        return write(std::move(res));
      }
      beast::get_lowest_layer(stream_).expires_never();
      if (start_plain_websocket(req, {})) return;
      beast_websocket()->run(std::move(req));
      return;
    }
    const RequestContext ctx{kTls, remote_};
    // Jobs of clients that have gone are dropped unrun: the worker checks this flag.
    auto client_left = std::make_shared<std::atomic<bool>>(false);
    auto answer = [self = this->shared_from_this()](Response res) {
      net::post(self->stream_.get_executor(),
                [self, res = std::make_shared<Response>(std::move(res))]() mutable {
                  self->stop_watching();
                  self->write(std::move(*res));
                });
    };
    if (shared_.router.handle_api(req, ctx, std::move(answer),
                                  [client_left] { return !client_left->load(); })) {
      watch_for_departure(std::move(client_left));
      return;
    }
    Response res = shared_.router.handle(req, ctx);
    spdlog::debug("{} {} {} from {}", std::string(req.method_string()), std::string(req.target()),
                  std::visit([](auto& r) { return r.result_int(); }, res), remote_);
    write(std::move(res));
  }

  // On plain TCP a well-formed upgrade goes to the lean WebSocket; TLS, and requests whose
  // handshake needs an error answer, stay with Beast's.
  bool start_plain_websocket(const Request& req, const std::string& refusal) {
    if constexpr (kTls) {
      return false;
    } else {
      const auto key = websocket_client_key(req);
      if (key.empty()) return false;
      const auto early = buffer_.cdata();
      auto ws =
          std::make_shared<PlainWebSocket>(stream_.release_socket(), *EventLoop::current(), shared_.signaling,
                                           shared_.ws_limits, remote_, std::move(slot_));
      ws->start(key, std::string_view(static_cast<const char*>(early.data()), early.size()), refusal);
      return true;
    }
  }

  // Sessions run on their loop's thread, so there is always a current loop here.
  std::shared_ptr<WebSocketSession<Stream>> beast_websocket() {
    return std::make_shared<WebSocketSession<Stream>>(std::move(stream_), *EventLoop::current(),
                                                      shared_.signaling, shared_.ws_limits, remote_,
                                                      std::move(slot_));
  }

  // The client behind a trusted proxy is known only from the request; the connection is
  // counted under the first request's client.
  ConnectionCounter::Refusal resolve_client(const Request& req) {
    if (!shared_.proxies.empty()) {
      // A proxy may add a field of its own after one the client sent; together, in order, they
      // are one list, whose right end is the proxy's word.
      std::string forwarded;
      for (auto [it, end] = req.equal_range("X-Forwarded-For"); it != end; ++it) {
        if (!forwarded.empty()) forwarded.push_back(',');
        forwarded.append(it->value());
      }
      remote_ = client_key_behind(peer_, forwarded, shared_.proxies);
    }
    if (assigned_) return ConnectionCounter::Refusal::none;
    assigned_ = true;
    return shared_.connections.assign(slot_, remote_);
  }

  void refuse_full(Request req, ConnectionCounter::Refusal refusal) {
    std::size_t held_back = 0;
    if (address_full_warning().due(held_back)) {
      const auto& limits = shared_.connections.limits();
      const auto [count, where] =
          refusal == ConnectionCounter::Refusal::network_56   ? std::pair{limits.per_56, "its /56"}
          : refusal == ConnectionCounter::Refusal::network_48 ? std::pair{limits.per_48, "its /48"}
                                                              : std::pair{limits.per_address, "that address"};
      spdlog::warn("connection from {} refused: {} connections open from {} ({} more refusals not logged)",
                   remote_, count, where, held_back);
    }
    if (websocket::is_upgrade(req) && target_path(req.target()) == "/ws") {
      beast::get_lowest_layer(stream_).expires_never();
      static const std::string reason = "too many connections from this address";
      if (start_plain_websocket(req, reason)) return;
      beast_websocket()->refuse(std::move(req), reason);
      return;
    }
    auto res =
        text_response(req, http::status::too_many_requests, "For mange tilkoblinger fra denne adressen.\n");
    res.keep_alive(false);
    write(std::move(res));
  }

  // While a request waits for a worker, a readable socket with nothing to read means the
  // client has hung up.
  void watch_for_departure(std::shared_ptr<std::atomic<bool>> client_left) {
    auto& socket = beast::get_lowest_layer(stream_).socket();
    watching_ = true;
    socket.async_wait(net::socket_base::wait_read,
                      [self = this->shared_from_this(), client_left](beast::error_code ec) {
                        if (ec || !self->watching_) return;
                        self->watching_ = false;
                        auto& s = beast::get_lowest_layer(self->stream_).socket();
                        char byte;
                        beast::error_code peek_ec;
                        s.non_blocking(true, peek_ec);
                        s.receive(net::buffer(&byte, 1), net::socket_base::message_peek, peek_ec);
                        beast::error_code restore_ec;
                        s.non_blocking(false, restore_ec);
                        // Data (a pipelined request) means the client is still there.
                        if (peek_ec && peek_ec != net::error::would_block) {
                          client_left->store(true);
                          spdlog::debug("client {} left before its API answer", self->remote_);
                        }
                      });
  }

  void stop_watching() {
    if (!watching_) return;
    watching_ = false;
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().cancel(ec);
  }

  void write(Response res) {
    auto held = std::make_shared<Response>(std::move(res));
    response_ = held;
    std::visit(
        [&](auto& r) {
          using Body = typename std::decay_t<decltype(r)>::body_type;
          write_some(std::make_shared<http::response_serializer<Body>>(r), r.need_eof());
        },
        *held);
  }

  // Piece by piece, each with its own deadline: a large download on a slow link goes on for as
  // long as it makes progress, while a client that stops reading is dropped.
  template <class Serializer>
  void write_some(std::shared_ptr<Serializer> serializer, bool close) {
    beast::get_lowest_layer(stream_).expires_after(kWriteIdleTimeout);
    http::async_write_some(
        stream_, *serializer,
        [self = this->shared_from_this(), serializer, close](beast::error_code ec, std::size_t) {
          if (!ec && !serializer->is_done()) return self->write_some(serializer, close);
          self->on_write(close, ec);
        });
  }

  void on_write(bool close, beast::error_code ec) {
    response_.reset();
    if (ec) {
      spdlog::debug("HTTP write to {} failed: {}", remote_, ec.message());
      return;
    }
    if (close) return do_close();
    do_read();
  }

  void do_close() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ec);
    }
  }

  Stream stream_;
  SessionShared shared_;
  net::ip::address peer_;
  std::string remote_;  // the client's address key, for limits and logs
  std::unique_ptr<ConnectionCounter::Slot> slot_;
  bool assigned_ = false;
  bool watching_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
};

}  // namespace skarvo::server
