// A shared library opened at run time (dlopen), closed when the object goes; symbols looked up by
// name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace zephra {

class SharedLibrary {
  public:
    // Opens a library by path, or by bare file name through the system's library search. Throws
    // std::runtime_error with the loader's message when it cannot be opened.
    static std::unique_ptr<SharedLibrary> open(const std::string& pathOrName);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The symbol's address; nullptr when the library does not export it.
    void* symbol(const char* name) const;
    // The symbol's address; throws std::runtime_error naming the symbol when it is missing.
    void* require(const char* name) const;

    const std::string& name() const { return name_; }

  private:
    SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
    void* handle_;
    std::string name_;
};

// The loading rule of the speech libraries: {directory}/{name} for each name whose file exists,
// then the first name through the system's library search. bind opens and binds a path or name
// and throws when it cannot; every failure only moves on. Nothing when all fail.
template <class Binding, class Bind>
std::unique_ptr<Binding> tryLoadLibrary(const std::filesystem::path& directory,
                                        const std::vector<std::string>& names, Bind bind) {
    std::error_code ec;
    for (const auto& name : names) {
        const auto candidate = directory / name;
        if (!std::filesystem::exists(candidate, ec)) continue;
        try {
            return bind(candidate.string());
        } catch (const std::exception&) {
        }
    }
    try {
        return bind(names.front());
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace zephra
