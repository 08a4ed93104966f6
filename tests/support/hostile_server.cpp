#include "tests/support/hostile_server.h"

#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <zlib.h>

namespace vornquist::testing {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t BOMB_SIZE = std::size_t{256} << 20;

// The server would gzip a text type on its own, and its compressor would hold back every drip.
constexpr const char* UNCOMPRESSED = "application/octet-stream";

// 64 KiB of page text, the block that endless and bomb bodies repeat.
const std::string& markup_block() {
    static const std::string block = [] {
        std::string text;
        while (text.size() < 65536 - 64) {
            text += "<p>The quick brown fox jumps over the lazy dog.</p>\n";
        }
        text.resize(65536, ' ');
        return text;
    }();
    return block;
}

std::size_t query_number(const httplib::Request& request, const std::string& name, std::size_t fallback) {
    return request.has_param(name) ? std::stoul(request.get_param_value(name)) : fallback;
}

// Sleeps for `duration` in short steps, and gives up early once the server is going.
bool pause(std::chrono::milliseconds duration, const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return !stopping;
}

// Sends `head`, then `piece` over and over until the client goes away. Every send is of the same
// bytes, made once: an HTTP library builds each chunk afresh, and under the sanitizers those copies
// would count against the memory of the client under test.
void send_forever(int connection, const std::string& head, const std::string& piece) {
    char request[4096];
    (void)recv(connection, request, sizeof request, 0);
    if (send(connection, head.data(), head.size(), MSG_NOSIGNAL) < 0) {
        return;
    }
    while (send(connection, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
    }
}

// A close-delimited body: headers without length, then markup until the client goes away.
void send_endless(int connection) {
    send_forever(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n",
                 markup_block());
}

// A chunked body of 64 KiB chunks that never ends.
void send_endless_chunked(int connection) {
    static const std::string chunk = "10000\r\n" + markup_block() + "\r\n";
    send_forever(connection,
                 std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + UNCOMPRESSED +
                     "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n",
                 chunk);
}

}  // namespace

const std::string& gzip_bomb() {
    static const std::string bomb = [] {
        z_stream stream{};
        // 15 window bits plus 16: a gzip wrapper, as Content-Encoding: gzip expects.
        if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
        std::string out;
        std::string buffer(1 << 16, '\0');
        const std::string& block = markup_block();
        for (std::size_t done = 0; done < BOMB_SIZE; done += block.size()) {
            const bool last = done + block.size() >= BOMB_SIZE;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
            stream.avail_in = static_cast<uInt>(block.size());
            do {
                stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
                stream.avail_out = static_cast<uInt>(buffer.size());
                deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
                out.append(buffer.data(), buffer.size() - stream.avail_out);
            } while (stream.avail_out == 0);
        }
        deflateEnd(&stream);
        return out;
    }();
    return bomb;
}

std::string gzipped(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out;
    std::string buffer(1 << 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        result = deflate(&stream, Z_FINISH);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

HostileServer::HostileServer() : stopping_(std::make_shared<std::atomic<bool>>(false)) {
    auto stopping = stopping_;
    httplib::Server& server = http_.http();
    server.Get(R"(/bomb/.*)", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(gzip_bomb(), UNCOMPRESSED);
    });
    server.Get(R"(/drip/.*)", [stopping](const httplib::Request& request, httplib::Response& response) {
        const auto every = std::chrono::milliseconds(query_number(request, "every", 1000));
        const std::size_t pieces = query_number(request, "pieces", 1000000);
        response.set_chunked_content_provider(
            UNCOMPRESSED, [stopping, every, pieces](size_t offset, httplib::DataSink& sink) {
                if (offset >= pieces * 16) {
                    sink.done();
                    return true;
                }
                if (offset > 0 && !pause(every, *stopping)) {
                    return false;
                }
                return sink.write("<p>drip drip</p>", 16);
            });
    });
    const auto partial = [stopping](bool stall) {
        return [stopping, stall](const httplib::Request& request, httplib::Response& response) {
            const std::size_t bytes = query_number(request, "bytes", 1000);
            response.set_content_provider(
                bytes * 2, UNCOMPRESSED,
                [stopping, stall, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset >= bytes) {
                        // A stall holds the connection open and silent; a cut closes it.
                        while (stall && pause(50ms, *stopping)) {
                        }
                        return false;
                    }
                    const std::string part(bytes - offset, 's');
                    return sink.write(part.data(), part.size());
                });
        };
    };
    server.Get(R"(/stall/.*)", partial(true));
    server.Get(R"(/cut/.*)", partial(false));
    http_.start();
    endless_ = std::make_unique<SocketServer>("127.0.0.1", send_endless);
    endless_chunked_ = std::make_unique<SocketServer>("127.0.0.1", send_endless_chunked);
}

HostileServer::~HostileServer() {
    *stopping_ = true;
}

std::string HostileServer::endless_url(const std::string& path) const {
    return "http://" + endless_->authority() + path;
}

std::string HostileServer::endless_chunked_url(const std::string& path) const {
    return "http://" + endless_chunked_->authority() + path;
}

}  // namespace vornquist::testing
