#include "net/dns_sd_browse.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/json_util.h"
#include "core/log.h"
#include "core/process_runner.h"
#include "core/text.h"
#include "net/http_client.h"

namespace zephra::net {

namespace {

// avahi's escaping of labels: "\DDD" is the byte with decimal value DDD, "\X" is X.
std::string unescapeLabel(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 +
                                            (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[++i]);
        }
    }
    return out;
}

// Splits at ';' outside escapes (an escaped "\;" stays in its field).
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
        } else if (line[i] == ';') {
            out.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(line.substr(start));
    return out;
}

int parsePort(std::string_view text) {
    int port = 0;
    if (text.empty() || text.size() > 5) return 8004;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 8004;
        port = port * 10 + (c - '0');
    }
    return port;
}

bool isLinkLocalIpv6(std::string_view address) {
    return address.size() > 4 && address.find(':') != std::string_view::npos &&
           (address.substr(0, 4) == "fe80" || address.substr(0, 4) == "FE80");
}

// 0 IPv4, 1 global IPv6, 2 link-local IPv6: the order in which addresses are tried.
int addressRank(std::string_view address) {
    if (address.find(':') == std::string_view::npos) return 0;
    return isLinkLocalIpv6(address) ? 2 : 1;
}

// A link-local IPv6 address only means something on its interface: it gets the interface as
// its zone.
std::string withZone(std::string address, std::string_view interface) {
    if (isLinkLocalIpv6(address) && address.find('%') == std::string::npos && !interface.empty()) {
        address += '%';
        address += interface;
    }
    return address;
}

// An address as the host part of a URL: IPv6 in brackets, its zone's '%' encoded.
std::string urlHost(const std::string& address) {
    if (address.find(':') == std::string::npos) return address;
    const std::size_t zone = address.find('%');
    if (zone == std::string::npos) return "[" + address + "]";
    return "[" + address.substr(0, zone) + "%25" + address.substr(zone + 1) + "]";
}

boost::asio::awaitable<std::optional<json::object>> pingAt(HttpClient& http,
                                                           const std::string& host, int port) {
    HttpRequest request;
    request.url = fmt::format("http://{}:{}/api/ping", urlHost(host), port);
    request.connectTimeout = std::chrono::seconds(10);
    request.timeout = std::chrono::seconds(10);
    request.maxRedirects = 0;
    try {
        const HttpResponse reply = co_await http.send(std::move(request));
        if (reply.status != 200) co_return std::nullopt;
        json::value body = parseJson(reply.body);
        if (!body.is_object()) co_return std::nullopt;
        co_return std::move(body.as_object());
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Runs program with args under `timeout` when that tool exists (a daemon that never answers
// must not hold the discovery).
boost::asio::awaitable<ProcessResult> runLimited(std::string program, std::vector<std::string> args,
                                                 std::chrono::seconds limit) {
    if (findExecutable("timeout").empty()) co_return co_await runProcess(program, args);
    args.insert(args.begin(), {std::to_string(std::max<long>(1, limit.count())), program});
    co_return co_await runProcess("timeout", args);
}

// The host name's IPv4 address through Avahi, empty when it has none or Avahi cannot say.
boost::asio::awaitable<std::string> resolveIpv4(const std::string& host,
                                                std::chrono::seconds limit) {
    if (host.empty() || findExecutable("avahi-resolve-host-name").empty()) co_return std::string();
    std::vector<std::string> args = {"-4", "-n", host};
    const ProcessResult run = co_await runLimited("avahi-resolve-host-name", args, limit);
    if (run.exitCode != 0) co_return std::string();
    // "{host}\t{address}"
    for (std::string_view line : splitLines(run.out)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string address(trimText(line.substr(tab + 1)));
        if (!address.empty() && addressRank(address) == 0) co_return address;
    }
    co_return std::string();
}

// Tries the instance's addresses best first (its host name when it has none); the address that
// answered becomes the service's address. A resolution can bring only the host's IPv6 records
// while the server listens on IPv4 alone: without an IPv4 address among them, the host name's
// IPv4 address is looked up and tried last.
boost::asio::awaitable<std::optional<json::object>> ping(HttpClient& http, ResolvedService& service,
                                                         std::chrono::seconds limit) {
    if (service.addresses.empty()) {
        co_return co_await pingAt(http, service.address.empty() ? service.host : service.address,
                                  service.port);
    }
    for (const std::string& address : service.addresses) {
        auto info = co_await pingAt(http, address, service.port);
        if (info) {
            service.address = address;
            co_return info;
        }
    }
    if (addressRank(service.addresses.front()) != 0) {
        const std::string v4 = co_await resolveIpv4(service.host, limit);
        if (!v4.empty()) {
            service.addresses.push_back(v4);
            auto info = co_await pingAt(http, v4, service.port);
            if (info) {
                service.address = v4;
                co_return info;
            }
        }
    }
    co_return std::nullopt;
}

}  // namespace

json::object DiscoveredService::toJson() const {
    json::object o;
    o["name"] = service.name;
    o["host"] = service.host;
    o["port"] = service.port;
    if (info) {
        o["info"] = *info;
    } else {
        o["info"] = nullptr;
    }
    o["address"] = service.address;
    return o;
}

std::vector<ResolvedService> parseAvahiBrowse(std::string_view output, std::string_view type) {
    std::vector<ResolvedService> found;
    for (std::string_view line : splitLines(output)) {
        const auto f = fields(line);
        // =;interface;protocol;name;type;domain;host;address;port;txt
        if (f.size() < 9 || f[0] != "=" || f[4] != type) continue;
        const std::string name = unescapeLabel(f[3]);
        auto same = std::find_if(found.begin(), found.end(),
                                 [&](const ResolvedService& s) { return s.name == name; });
        if (same == found.end()) {
            ResolvedService service;
            service.name = name;
            service.host = unescapeLabel(f[6]);
            if (!service.host.empty() && service.host.back() == '.') service.host.pop_back();
            service.port = parsePort(f[8]);
            found.push_back(std::move(service));
            same = found.end() - 1;
        }
        std::string address = withZone(std::string(f[7]), f[1]);
        if (address.empty()) continue;
        auto& list = same->addresses;
        if (std::find(list.begin(), list.end(), address) != list.end()) continue;
        const int rank = addressRank(address);
        auto at = std::find_if(list.begin(), list.end(),
                               [&](const std::string& a) { return addressRank(a) > rank; });
        list.insert(at, std::move(address));
        same->address = list.front();
    }
    return found;
}

boost::asio::awaitable<std::vector<DiscoveredService>> browseServices(
    HttpClient& http, std::string type, std::chrono::seconds timeout) {
    std::vector<DiscoveredService> result;
    try {
        if (findExecutable("avahi-browse").empty()) {
            throw std::runtime_error("avahi-browse not available");
        }
        // -t ends the browse once the cache is listed; the time limit covers a daemon that
        // never answers.
        std::vector<std::string> args = {"--resolve", "--parsable", "--terminate", "--no-db-lookup",
                                         type};
        const ProcessResult browse = co_await runLimited("avahi-browse", args, timeout);
        const auto services = parseAvahiBrowse(browse.out, type);
        if (services.empty() && browse.exitCode != 0 && browse.exitCode != 124) {
            const std::string err(trimText(browse.err));
            throw std::runtime_error(
                err.empty() ? fmt::format("avahi-browse exited with {}", browse.exitCode) : err);
        }
        for (const auto& service : services) {
            DiscoveredService d{service, std::nullopt};
            d.info = co_await ping(http, d.service, timeout);
            result.push_back(std::move(d));
        }
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] mDNS discovery error: {}", e.what()));
    }
    co_return result;
}

}  // namespace zephra::net
