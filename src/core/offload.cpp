/*
 * Creates the shared worker pool on its first use.
 */
#include "core/offload.h"

namespace zephra {

boost::asio::thread_pool& blockingPool() {
    static boost::asio::thread_pool pool(2);
    return pool;
}

}  // namespace zephra
