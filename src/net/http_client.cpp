// A curl multi handle per client, driven by the server loop: curl tells which sockets to watch
// and when to wake it, the loop's reactor watches them and calls curl back. No threads.
#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <cstring>
#include <map>
#include <set>

#include "core/text.h"
#include "net/curl_library.h"

namespace zephra {

namespace asio = boost::asio;

namespace {

// Goes through curlLibrary() on each call, so the first one to run loads the library and can
// throw. Destructors therefore call it only when they hold a handle, which shows that the library
// is already loaded.
const CurlLibrary& curl() {
    return curlLibrary();
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && toLowerAscii(a) == toLowerAscii(b);
}

// 300 and 304 are left out: such a reply goes to the caller as it is, even when it carries a
// Location header.
bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// scheme://host:port of an address, lower-cased; empty when it does not parse.
std::string originOf(std::string_view url) {
    // A URL without a port keeps the final colon with nothing after it, so it compares as
    // different from the same URL with its default port written out. An empty result for a
    // redirect target does not lead to a fetch, because isAllowedUrl() refuses what does not parse
    // on the next hop.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return {};
    return toLowerAscii(
        fmt::format("{}://{}:{}", parsed->scheme(), parsed->encoded_host(), parsed->port()));
}

// Header lines arrive from curl with their line end, so CR and LF are stripped at the back only,
// blanks and tabs at both ends: " text/html\r\n" becomes "text/html". A text of blanks alone gives
// an empty string.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

}  // namespace

// Judges the text of the URL and resolves no name. perform() asks it before every hop, so a
// redirect cannot lead from https to plain http on another machine when httpsOnlyRemote is set. A
// relative reference does not parse as a URI and is refused.
bool isAllowedUrl(std::string_view url, bool httpsOnlyRemote) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return false;
    const std::string scheme = toLowerAscii(parsed->scheme());
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    if (!httpsOnlyRemote) return true;
    switch (parsed->host_type()) {
        case boost::urls::host_type::ipv4:
            return parsed->host_ipv4_address().to_bytes()[0] == 127;
        case boost::urls::host_type::ipv6:
            return parsed->host_ipv6_address().is_loopback();
        case boost::urls::host_type::name:
            return equalsIgnoreCase(parsed->encoded_host(), "localhost");
        default:
            return false;
    }
}

namespace {

// Takes the address in host byte order, first octet in the highest byte; the caller must convert
// with ntohl() or build it that way.
bool isPublicIpv4(std::uint32_t a) {
    const auto in = [a](std::uint32_t net, int bits) {
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (a & mask) == net;
    };
    return !(in(0x00000000, 8) ||   // "this network"
             in(0x0A000000, 8) ||   // 10/8
             in(0x64400000, 10) ||  // 100.64/10, shared address space
             in(0x7F000000, 8) ||   // loopback
             in(0xA9FE0000, 16) ||  // link-local (cloud metadata lives here)
             in(0xAC100000, 12) ||  // 172.16/12
             in(0xC0000000, 24) ||  // 192.0.0/24, protocol assignments
             in(0xC0A80000, 16) ||  // 192.168/16
             in(0xC6120000, 15) ||  // 198.18/15, benchmarking
             in(0xE0000000, 4) ||   // multicast
             in(0xF0000000, 4));    // reserved and broadcast
}

}  // namespace

// Answers for the address a socket is about to connect to. A null pointer and any family other
// than IPv4 and IPv6 count as not public, so an unknown kind is refused.
bool isPublicAddress(const struct sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return isPublicIpv4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family != AF_INET6) return false;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const unsigned char* b = v6->sin6_addr.s6_addr;
    static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kMappedPrefix, 12) == 0) {
        const std::uint32_t v4 = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                                 (std::uint32_t{b[14]} << 8) | std::uint32_t{b[15]};
        return isPublicIpv4(v4);
    }
    bool zeroPrefix = true;  // ::, ::1 and the old IPv4-compatible form
    for (int i = 0; i < 12; ++i) zeroPrefix = zeroPrefix && b[i] == 0;
    if (zeroPrefix) return false;
    // Masking the lowest bit makes one test cover both fc and fd as the first byte.
    if ((b[0] & 0xFE) == 0xFC) return false;                  // fc00::/7, unique local
    // The prefix is 10 bits long, so only the top two bits of the second byte count: fe80 to febf
    // match here, fec0 to feff on the next line.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // fe80::/10, link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // fec0::/10, old site-local
    if (b[0] == 0xFF) return false;                           // multicast
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
        // 64:ff9b::/96 translates to the IPv4 address in its last four bytes.
        const std::uint32_t v4 = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                                 (std::uint32_t{b[14]} << 8) | std::uint32_t{b[15]};
        return isPublicIpv4(v4);
    }
    return true;
}

// Returns the first match when a name occurs more than once. An absent header and one with an
// empty value both give an empty string.
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equalsIgnoreCase(k, name)) return v;
    }
    return {};
}

// Joins curl's callbacks to the loop. perform() adds an easy handle to the multi handle; curl
// answers through onTimer() and onSocket(), which set a timer and socket waits; when these fire,
// socketAction() lets curl work and hands finished transfers to complete(), which wakes perform().
// There is no locking, so the executor must not run these handlers at the same time.
class HttpClient::Impl {
  public:
    Impl(asio::any_io_executor executor, std::string userAgent)
        : executor_(std::move(executor)),
          userAgent_(std::move(userAgent)),
          timer_(executor_),
          alive_(std::make_shared<char>()) {}

    // close() takes running easy handles off the multi handle first, as curl requires before
    // multi_cleanup(). A client that never sent a request has no multi handle, and its destruction
    // does not load libcurl.
    ~Impl() {
        close();
        watches_.clear();
        if (multi_) curl().multi_cleanup(multi_);
    }

    asio::awaitable<HttpResponse> perform(HttpRequest request, BodySink* sink);

    // Ends running requests with an error and makes later ones fail. It can be called more than
    // once; the destructor calls it again.
    void close() {
        closed_ = true;
        // Walks a copy, so the loop does not depend on active_ staying unchanged while transfers
        // are aborted.
        for (Transfer* t : std::set<Transfer*>(active_)) t->abort();
        active_.clear();
        // Comes after the aborts because removing a handle can make curl set the timer again.
        timer_.cancel();
    }

  private:
    // Owns a duplicate of curl's descriptor: the stream_descriptor closes what it holds, and curl
    // closes its own socket. The original number is kept in socket, since curl knows the
    // connection by that one.
    struct SocketWatch {
        SocketWatch(const asio::any_io_executor& ex, int dupFd, curl_socket_t s)
            : descriptor(ex, dupFd), socket(s) {}
        asio::posix::stream_descriptor descriptor;
        curl_socket_t socket;
        // The directions curl last asked for, as CURL_POLL bits; reading and writing tell which
        // waits are already pending, so that arm() does not start a second one.
        int what = 0;
        bool reading = false;
        bool writing = false;
    };

    // One request/reply exchange (one hop of a redirect chain).
    struct Transfer {
        Transfer(Impl& impl, BodySink* sink) : owner(&impl), sink(sink), signal(impl.executor_) {
            // The timer serves as an event: it is set to the end of time, and cancelling it from
            // complete() or abort() wakes the coroutine that waits on it.
            signal.expires_at(asio::steady_timer::time_point::max());
        }
        // The handle must leave the multi handle before it is cleaned up, and the header list must
        // live until the easy handle that points to it is gone. This also runs when perform()
        // leaves by an exception.
        ~Transfer() {
            if (owner && inMulti) curl().multi_remove_handle(owner->multi_, easy);
            if (owner) owner->active_.erase(this);
            if (easy) curl().easy_cleanup(easy);
            if (headerList) curl().slist_free_all(headerList);
        }

        // The caller has already removed the handle from the multi handle, so clearing inMulti
        // keeps the destructor from removing it again.
        void complete(CURLcode rc) {
            inMulti = false;
            result = rc;
            signal.cancel();
        }
        void abort() {
            if (inMulti) curl().multi_remove_handle(owner->multi_, easy);
            inMulti = false;
            aborted = true;
            // With no owner the destructor leaves the multi handle and active_ alone and frees
            // just the easy handle and the header list.
            owner = nullptr;
            signal.cancel();
        }

        // Decides, once the final headers are in, where the body goes. False when the sink
        // refused with an exception.
        bool decideHead() {
            // Set before anything can fail, so the sink's onHead is asked at most once per
            // transfer.
            headDone = true;
            long status = 0;
            curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            head.status = status;
            char* location = nullptr;
            // Curl gives the target as an absolute URL even when the Location header is relative.
            // With no redirects left this branch is skipped, and the redirect reply itself becomes
            // the answer.
            curl().easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
            if (isRedirectStatus(status) && redirectsLeft > 0 && location && *location) {
                redirectTo = location;
                deliver = false;
                return true;
            }
            curl_off_t length = -1;
            curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            // Curl reports -1 when the length is unknown; contentLength then keeps its initial
            // value.
            if (length >= 0) head.contentLength = static_cast<std::uint64_t>(length);
            char* effective = nullptr;
            curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
            if (effective) head.url = effective;
            if (!sink) {
                deliver = true;
                return true;
            }
            try {
                // A sink without onHead takes the body. When onHead returns false, the body is
                // still read to its end but dropped.
                deliver = sink->onHead ? sink->onHead(head) : true;
            } catch (...) {
                // An exception must not pass through curl's C code, so it is kept here and
                // perform() throws it again once the transfer has ended.
                sinkError = std::current_exception();
                return false;
            }
            return true;
        }

        // Null after abort().
        Impl* owner;
        BodySink* sink;
        asio::steady_timer signal;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        // Curl does not copy the bytes given as POSTFIELDS, so they are kept here for as long as
        // the easy handle lives.
        std::string requestBody;
        int redirectsLeft = 0;
        bool inMulti = false;
        bool headDone = false;
        bool deliver = false;
        bool aborted = false;
        bool tooLarge = false;
        // Applies to bodies collected in memory; data passed to a sink is not counted.
        std::uint64_t maxBody = kMaxMemoryBody;
        bool publicOnly = false;
        std::optional<std::string> refusedAddress;
        CURLcode result = CURLE_OK;
        std::exception_ptr sinkError;
        std::optional<std::string> redirectTo;
        HttpResponse head;
        std::string memory;
        // Curl writes its message here during the transfer, so the buffer has to live as long as
        // the easy handle.
        char errorText[CURL_ERROR_SIZE] = {};
    };

    // Curl passes 1 as the item size, so n is the byte count. Returning a count other than n makes
    // curl end the transfer with a write error; the real reason is left in sinkError or tooLarge
    // for perform().
    static size_t onWrite(char* data, size_t, size_t n, void* userdata) {
        auto* t = static_cast<Transfer*>(userdata);
        // The first body bytes show that the headers are complete. A reply without a body never
        // gets here, and perform() calls decideHead() itself.
        if (!t->headDone && !t->decideHead()) return 0;
        if (!t->deliver) return n;
        if (t->sink) {
            if (!t->sink->onData) return n;
            try {
                t->sink->onData(std::string_view(data, n));
            } catch (...) {
                t->sinkError = std::current_exception();
                return 0;
            }
            return n;
        }
        // Tests before appending, so memory never exceeds the limit: with a limit of 10 and 8
        // bytes held, 2 more fit and 4 more end the transfer.
        if (t->memory.size() + n > t->maxBody) {
            t->tooLarge = true;
            return 0;
        }
        t->memory.append(data, n);
        return n;
    }

    // Called once per header line. The blank line that ends the headers has no colon and is passed
    // over.
    static size_t onHeader(char* data, size_t, size_t n, void* userdata) {
        auto* t = static_cast<Transfer*>(userdata);
        std::string_view line(data, n);
        if (line.substr(0, 5) == "HTTP/") {
            t->head.headers.clear();  // a new reply (after 100 Continue or a redirect)
            return n;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && colon > 0) {
            t->head.headers.emplace_back(trimmed(line.substr(0, colon)),
                                         trimmed(line.substr(colon + 1)));
        }
        return n;
    }

    // Opens the socket curl asks for, unless the request takes public addresses only and this
    // one is not: the check sees the address the name resolved to, not the name.
    static curl_socket_t onOpenSocket(void* clientp, curlsocktype purpose,
                                      struct curl_sockaddr* address) {
        // CURL_SOCKET_BAD makes this connection attempt fail. The refused address is kept as text
        // because curl's own error would not say why.
        auto* t = static_cast<Transfer*>(clientp);
        if (purpose != CURLSOCKTYPE_IPCXN || !address) return CURL_SOCKET_BAD;
        if (t->publicOnly && !isPublicAddress(&address->addr)) {
            char text[INET6_ADDRSTRLEN] = {};
            const void* raw =
                address->family == AF_INET6
                    ? static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr)
                    : static_cast<const void*>(
                          &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr);
            ::inet_ntop(address->family, raw, text, sizeof text);
            t->refusedAddress = text;
            return CURL_SOCKET_BAD;
        }
        return ::socket(address->family, address->socktype, address->protocol);
    }

    // Curl calls this when its interest in a socket starts, changes or ends. Removing the watch
    // closes the duplicate and cancels its waits.
    static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
        auto* self = static_cast<Impl*>(userp);
        if (what == CURL_POLL_REMOVE) {
            self->watches_.erase(s);
            return 0;
        }
        auto& watch = self->watches_[s];
        if (!watch) {
            const int fd = ::dup(s);
            if (fd < 0) return -1;
            try {
                watch = std::make_shared<SocketWatch>(self->executor_, fd, s);
            } catch (const std::exception&) {
                ::close(fd);
                self->watches_.erase(s);
                return -1;
            }
        }
        watch->what = what;
        self->arm(watch);
        return 0;
    }

    // Curl keeps one timeout per multi handle, and setting a new expiry cancels the earlier wait.
    // Even for 0 ms the work is left to the loop, because curl must not be entered again from
    // inside its own callback. The weak pointer tells a late handler that the Impl is gone.
    static int onTimer(CURLM*, long ms, void* userp) {
        auto* self = static_cast<Impl*>(userp);
        if (ms < 0) {
            self->timer_.cancel();
            return 0;
        }
        self->timer_.expires_after(std::chrono::milliseconds(ms));
        self->timer_.async_wait(
            [self, alive = std::weak_ptr<char>(self->alive_)](boost::system::error_code ec) {
                if (ec || alive.expired()) return;
                self->socketAction(CURL_SOCKET_TIMEOUT, 0);
            });
        return 0;
    }

    // A wait fires once, so each handler arms its watch again after curl has worked, in the
    // directions curl wants by then.
    void arm(const std::shared_ptr<SocketWatch>& watch) {
        auto wait = [this](const std::shared_ptr<SocketWatch>& w, bool read) {
            (read ? w->reading : w->writing) = true;
            w->descriptor.async_wait(
                read ? asio::posix::descriptor_base::wait_read
                     : asio::posix::descriptor_base::wait_write,
                [this, weak = std::weak_ptr<SocketWatch>(w), read](boost::system::error_code ec) {
                    auto live = weak.lock();
                    // A removed watch means that this handler must touch nothing, not even the
                    // Impl, whose destructor clears the watches.
                    if (!live) return;
                    (read ? live->reading : live->writing) = false;
                    if (ec) return;
                    const curl_socket_t s = live->socket;
                    // Lets go of the watch before curl runs, so that a removal in onSocket()
                    // really destroys it and the lock after the call fails instead of arming a
                    // dead socket.
                    live.reset();
                    socketAction(s, read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
                    if (auto again = weak.lock()) arm(again);
                });
        };
        if ((watch->what & CURL_POLL_IN) && !watch->reading) wait(watch, true);
        if ((watch->what & CURL_POLL_OUT) && !watch->writing) wait(watch, false);
    }

    // Curl's entry point for both timeouts and ready sockets. One call can finish several
    // transfers, so the message queue is read until it is empty.
    void socketAction(curl_socket_t s, int mask) {
        int running = 0;
        curl().multi_socket_action(multi_, s, mask, &running);
        CURLMsg* msg = nullptr;
        int left = 0;
        while ((msg = curl().multi_info_read(multi_, &left))) {
            if (msg->msg != CURLMSG_DONE) continue;
            // The handle and result are copied first because the message is no longer valid once
            // the handle is removed.
            CURL* easy = msg->easy_handle;
            const CURLcode rc = msg->data.result;
            Transfer* t = nullptr;
            curl().easy_getinfo(easy, CURLINFO_PRIVATE, &t);
            curl().multi_remove_handle(multi_, easy);
            if (t) t->complete(rc);
        }
    }

    // The multi handle, made (and libcurl loaded) by the first request.
    CURLM* multi() {
        if (multi_) return multi_;
        CURLM* m = curl().multi_init();
        if (!m) throw HttpError("libcurl could not create a transfer handle");
        curl().multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
        curl().multi_setopt(m, CURLMOPT_SOCKETDATA, this);
        curl().multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
        curl().multi_setopt(m, CURLMOPT_TIMERDATA, this);
        // Stored only after the callbacks are set, so later requests get a handle that is ready to
        // use.
        multi_ = m;
        return m;
    }

    void setUp(Transfer& t, const std::string& url, const std::string& method,
               const HttpHeaders& headers, const std::string& body, const HttpRequest& request);

    asio::any_io_executor executor_;
    std::string userAgent_;
    CURLM* multi_ = nullptr;
    asio::steady_timer timer_;
    std::map<curl_socket_t, std::shared_ptr<SocketWatch>> watches_;
    std::set<Transfer*> active_;
    std::shared_ptr<char> alive_;
    bool closed_ = false;
};

// Fills in one transfer for one hop. Curl keeps pointers to t and to its buffers, so t must not
// move afterwards. On an exception, the destructor of t frees what was made so far.
void HttpClient::Impl::setUp(Transfer& t, const std::string& url, const std::string& method,
                             const HttpHeaders& headers, const std::string& body,
                             const HttpRequest& request) {
    t.easy = curl().easy_init();
    if (!t.easy) throw HttpError("libcurl could not create a request handle");
    CURL* e = t.easy;
    curl().easy_setopt(e, CURLOPT_URL, url.c_str());
    curl().easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(e, CURLOPT_USERAGENT, userAgent_.c_str());
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // perform() follows redirects itself, so that every target passes isAllowedUrl() and
    // credentials can be dropped between hosts.
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(request.connectTimeout.count()));
    if (request.timeout.count() > 0) {
        curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    if (request.stallTimeout.count() > 0) {
        // Less than one byte per second for the whole stall time ends the transfer, which
        // perform() reports as a timeout. A long download that keeps moving is not cut off by
        // this.
        curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                           static_cast<long>(request.stallTimeout.count()));
    }
    for (const auto& [name, value] : headers) {
        const std::string line = name + ": " + value;
        // A failed append returns null and leaves the old list intact; the separate variable keeps
        // that list reachable for the destructor.
        curl_slist* next = curl().slist_append(t.headerList, line.c_str());
        if (!next) throw HttpError("Out of memory building request headers");
        t.headerList = next;
    }
    if (t.headerList) curl().easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
    // A request can lower the memory limit but not raise it; 0 keeps the default.
    if (request.maxBodyBytes > 0) t.maxBody = std::min(request.maxBodyBytes, kMaxMemoryBody);
    if (request.publicAddressesOnly) {
        t.publicOnly = true;
        curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
        curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, &t);
        // A proxy would be the peer the check sees; a connection kept from another request was
        // never checked.
        curl().easy_setopt(e, CURLOPT_PROXY, "");
        curl().easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl().easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }

    t.requestBody = body;
    if (method == "HEAD") {
        curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        // The explicit size lets a body contain zero bytes, where curl would otherwise measure it
        // with strlen().
        curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(t.requestBody.size()));
        curl().easy_setopt(e, CURLOPT_POSTFIELDS, t.requestBody.c_str());
    } else if (method != "GET" || !body.empty()) {
        // POSTFIELDS would turn the request into a POST; the custom name keeps the given method,
        // also for a GET with a body. PUT sets the fields even when the body is empty, so a length
        // of 0 is sent.
        curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!body.empty() || method == "PUT") {
            curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(t.requestBody.size()));
            curl().easy_setopt(e, CURLOPT_POSTFIELDS, t.requestBody.c_str());
        }
    }
}

// Runs one Transfer per hop until a reply is not followed. URL, method, headers and body are
// copied because a redirect can change them for the next hop, while limits and timeouts are read
// from the request and apply to each hop anew.
asio::awaitable<HttpResponse> HttpClient::Impl::perform(HttpRequest request, BodySink* sink) {
    std::string url = request.url;
    std::string method = request.method;
    std::string body = request.body;
    HttpHeaders headers = request.headers;
    for (int hop = 0;; ++hop) {
        if (closed_) throw HttpError("The HTTP client is closed");
        if (!isAllowedUrl(url, request.httpsOnlyRemote)) {
            throw HttpError(
                fmt::format("Refusing to fetch {} (only https outside this machine)", url),
                HttpError::Kind::Refused);
        }
        Transfer t(*this, sink);
        setUp(t, url, method, headers, body, request);
        // With maxRedirects 2 the hops get 2, 1 and 0, so at most three requests are sent and the
        // third reply is returned even if it redirects again. This is what ends the loop.
        t.redirectsLeft = request.maxRedirects - hop;
        if (curl().multi_add_handle(multi(), t.easy) != CURLM_OK) {
            throw HttpError("libcurl could not start the request to " + url);
        }
        t.inMulti = true;
        active_.insert(&t);
        // Being cancelled is the normal way to wake up, so the error code is taken as a value and
        // ignored; the outcome is read from the fields of t.
        co_await t.signal.async_wait(asio::as_tuple(asio::use_awaitable));
        active_.erase(&t);

        if (t.aborted) throw HttpError("The HTTP client was closed during the request to " + url);
        // These causes come before the curl result, because each of them also makes curl report a
        // general write or connection error that would hide the reason.
        if (t.sinkError) std::rethrow_exception(t.sinkError);
        if (t.tooLarge) {
            throw HttpError(
                fmt::format("The reply from {} is larger than {} bytes", url, t.maxBody),
                HttpError::Kind::TooLarge);
        }
        if (t.refusedAddress) {
            throw HttpError(
                fmt::format("Refusing to connect to {} for {}: it is a loopback or private address",
                            *t.refusedAddress, url),
                HttpError::Kind::Refused);
        }
        if (t.result != CURLE_OK) {
            const char* why = t.errorText[0] ? t.errorText : curl().easy_strerror(t.result);
            throw HttpError(fmt::format("{} ({})", why, url), t.result == CURLE_OPERATION_TIMEDOUT
                                                                  ? HttpError::Kind::Timeout
                                                                  : HttpError::Kind::Network);
        }
        // Handles replies without a body, such as one to HEAD, for which onWrite() did not run.
        if (!t.headDone && !t.decideHead()) std::rethrow_exception(t.sinkError);
        if (t.redirectTo) {
            const std::string next = *t.redirectTo;
            const long status = t.head.status;
            // The next request becomes a GET without a body in these cases; 307 and 308 repeat the
            // same method and body.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.clear();
            }
            if (originOf(next) != originOf(url)) {
                // Credentials meant for one host never travel to another.
                std::erase_if(headers, [](const auto& h) {
                    return equalsIgnoreCase(h.first, "Authorization") ||
                           equalsIgnoreCase(h.first, "Cookie") ||
                           equalsIgnoreCase(h.first, "x-api-key");
                });
            }
            url = next;
            continue;
        }
        HttpResponse response = std::move(t.head);
        // With a sink the body has already been handed over in pieces, so response.body is left
        // unfilled.
        if (!sink) response.body = std::move(t.memory);
        co_return response;
    }
}

HttpClient::HttpClient(asio::any_io_executor executor, std::string userAgent)
    : impl_(std::make_unique<Impl>(std::move(executor), std::move(userAgent))) {}

// Defined here, where Impl is a complete type, as deleting it through impl_ requires.
HttpClient::~HttpClient() = default;

// Passing no sink makes the transfer collect the body in memory. The coroutine works on impl_, so
// the client has to outlive the request.
asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
    return impl_->perform(std::move(request), nullptr);
}

asio::awaitable<HttpResponse> HttpClient::stream(HttpRequest request, BodySink sink) {
    // The sink must outlive the transfer: keep it in this coroutine's frame.
    BodySink owned = std::move(sink);
    co_return co_await impl_->perform(std::move(request), &owned);
}

// Not a coroutine itself: the request is moved into the one it returns, so nothing there refers to
// this function's locals.
asio::awaitable<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(std::move(request));
}

asio::awaitable<HttpResponse> HttpClient::postJson(std::string url, std::string jsonBody,
                                                   HttpHeaders headers) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(jsonBody);
    return send(std::move(request));
}

// Requests still waiting resume with an HttpError, and later ones get it before anything is sent.
void HttpClient::close() {
    impl_->close();
}

}  // namespace zephra
