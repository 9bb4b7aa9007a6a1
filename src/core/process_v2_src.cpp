// The compiled part of Boost.Process v2 (built once, here).
#include <boost/process/v2/src.hpp>
