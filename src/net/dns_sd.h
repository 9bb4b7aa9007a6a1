// Advertising the server on the local network under a DNS-SD service type. On Linux the Avahi
// tool publishes the record; on macOS the system's dns-sd tool does. Either runs until stopped.
#pragma once

#include <memory>
#include <string>

#include "core/process_runner.h"

namespace zephra {

class ServiceAdvertisement {
  public:
    // Starts the platform's publishing tool for name/type in the domain "local" on port. Throws
    // std::runtime_error when the tool cannot be started.
    ServiceAdvertisement(const std::string& name, const std::string& type, int port);
    void stop() { process_.kill(); }

  private:
    BackgroundProcess process_;
};

}  // namespace zephra
