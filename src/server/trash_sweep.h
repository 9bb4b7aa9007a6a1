// Empties the trash of drafts moved there more than trash.empty_after_days ago (0 or absent:
// never), checked at start and every hour.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>

#include "core/app_config.h"

namespace zephra {

class TrashSweep {
  public:
    TrashSweep(boost::asio::any_io_executor loop, const AppConfig& config,
               std::filesystem::path trashDir);
    void start();
    void stop();
    // The setting as it is now: days, 0 when off (a value of the wrong kind counts as off).
    int days() const;

  private:
    boost::asio::awaitable<void> run();

    boost::asio::any_io_executor loop_;
    const AppConfig& config_;
    std::filesystem::path trashDir_;
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
};

}  // namespace zephra
