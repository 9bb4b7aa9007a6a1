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

std::string urlHost(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

boost::asio::awaitable<std::optional<json::object>> ping(HttpClient& http,
                                                         const ResolvedService& service) {
    HttpRequest request;
    const std::string& host = service.address.empty() ? service.host : service.address;
    request.url = fmt::format("http://{}:{}/api/ping", urlHost(host), service.port);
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
    std::vector<bool> isIpv4;
    for (std::string_view line : splitLines(output)) {
        const auto f = fields(line);
        // =;interface;protocol;name;type;domain;host;address;port;txt
        if (f.size() < 9 || f[0] != "=" || f[4] != type) continue;
        ResolvedService service;
        service.name = unescapeLabel(f[3]);
        service.host = unescapeLabel(f[6]);
        if (!service.host.empty() && service.host.back() == '.') service.host.pop_back();
        service.address = std::string(f[7]);
        service.port = parsePort(f[8]);
        const bool v4 = f[2] == "IPv4";
        auto same = std::find_if(found.begin(), found.end(),
                                 [&](const ResolvedService& s) { return s.name == service.name; });
        if (same == found.end()) {
            found.push_back(std::move(service));
            isIpv4.push_back(v4);
        } else if (v4 && !isIpv4[same - found.begin()]) {
            isIpv4[same - found.begin()] = true;
            *same = std::move(service);
        }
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
        ProcessResult browse;
        if (!findExecutable("timeout").empty()) {
            args.insert(args.begin(),
                        {std::to_string(std::max<long>(1, timeout.count())), "avahi-browse"});
            browse = co_await runProcess("timeout", args);
        } else {
            browse = co_await runProcess("avahi-browse", args);
        }
        const auto services = parseAvahiBrowse(browse.out, type);
        if (services.empty() && browse.exitCode != 0 && browse.exitCode != 124) {
            const std::string err(trimText(browse.err));
            throw std::runtime_error(
                err.empty() ? fmt::format("avahi-browse exited with {}", browse.exitCode) : err);
        }
        for (const auto& service : services) {
            DiscoveredService d{service, std::nullopt};
            d.info = co_await ping(http, service);
            result.push_back(std::move(d));
        }
    } catch (const std::exception& e) {
        consoleLine(fmt::format("[--] mDNS discovery error: {}", e.what()));
    }
    co_return result;
}

}  // namespace zephra::net
