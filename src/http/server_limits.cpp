/*
 * Builds the connection limits by laying configured values over the struct's defaults.
 * fromConfig() starts from a default ServerLimits and hands each field's value to setting() as the
 * fallback, so the defaults are written in the header alone, and the first bad setting throws
 * before any limits are returned.
 */
#include "http/server_limits.h"

#include <boost/json.hpp>
#include <stdexcept>
#include <string>

#include "core/app_config.h"

namespace zephra::http {

namespace {

// A positive integer setting of the "http" section; fallback when it is missing. Throws
// std::invalid_argument naming the setting when it holds anything else.
std::uint64_t setting(const AppConfig& config, std::string_view key, std::uint64_t fallback) {
    const boost::json::value* v = config._nested("http", key);
    if (!v) return fallback;
    // Boost.JSON parses an integer as int64 when it fits and as uint64 above that, so both kinds
    // are accepted; 0, -5, 1.5 and "60" fall through to the throw.
    if (v->is_int64() && v->get_int64() > 0) return static_cast<std::uint64_t>(v->get_int64());
    if (v->is_uint64() && v->get_uint64() > 0) return v->get_uint64();
    throw std::invalid_argument("Setting http." + std::string(key) + " must be a positive integer");
}

}  // namespace

ServerLimits ServerLimits::fromConfig(const AppConfig& config) {
    ServerLimits l;
    l.maxHeaderBytes = setting(config, "max_header_bytes", l.maxHeaderBytes);
    l.maxHeaderFields = setting(config, "max_header_fields", l.maxHeaderFields);
    l.maxJsonBodyBytes = setting(config, "max_json_body_bytes", l.maxJsonBodyBytes);
    l.headerTimeout =
        std::chrono::seconds(setting(config, "header_timeout_seconds", l.headerTimeout.count()));
    l.idleTimeout =
        std::chrono::seconds(setting(config, "idle_timeout_seconds", l.idleTimeout.count()));
    l.minBodyBytesPerSecond = setting(config, "min_body_bytes_per_second", l.minBodyBytesPerSecond);
    l.maxConnections = setting(config, "max_connections", l.maxConnections);
    l.maxConnectionsPerAddress =
        setting(config, "max_connections_per_address", l.maxConnectionsPerAddress);
    l.maxStreams = setting(config, "max_event_streams", l.maxStreams);
    return l;
}

}  // namespace zephra::http
