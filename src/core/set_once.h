// A value that may be set exactly once; a second set is an error.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace zephra {

template <class T>
class SetOnce {
  public:
    explicit SetOnce(const char* name) : name_(name) {}

    void set(T value) {
        if (value_)
            throw std::logic_error(std::string("Field '") + name_ +
                                   "' has already been initialized.");
        value_ = std::move(value);
    }
    const T& get() const {
        if (!value_)
            throw std::logic_error(std::string("Field '") + name_ + "' has not been initialized.");
        return *value_;
    }
    bool isSet() const { return value_.has_value(); }

  private:
    const char* name_;
    std::optional<T> value_;
};

}  // namespace zephra
