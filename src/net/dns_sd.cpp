/*
 * Starts a platform tool as a child process that registers the service, and keeps it as the
 * advertisement's only member.
 */
#include "net/dns_sd.h"

namespace zephra {

namespace {

BackgroundProcess startPublisher(const std::string& name, const std::string& type, int port) {
#ifdef __APPLE__
    // Here the domain is a positional argument before the port.
    return BackgroundProcess("dns-sd", {"-R", name, type, "local", std::to_string(port)});
#else
    return BackgroundProcess("avahi-publish-service",
                             {"--domain=local", name, type, std::to_string(port)});
#endif
}

}  // namespace

ServiceAdvertisement::ServiceAdvertisement(const std::string& name, const std::string& type,
                                           int port)
    : process_(startPublisher(name, type, port)) {}

}  // namespace zephra
