// Unpacking downloaded archives (tools and speech models) with the system's unzip and tar, after
// a listing shows that no entry can land outside the target folder: no absolute name, no ".."
// segment, no symbolic link in a zip archive, no link in a tar archive whose target is absolute
// or climbs with "..".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// "zip", "tar.xz" or "tar.gz".
bool isKnownArchiveFormat(std::string_view format);

// True when an entry name or link target could leave the folder it is unpacked into.
bool escapesFolder(std::string_view entryName);

// The first entry that could leave the target folder, described for a message; nothing when
// every entry stays inside. Fails (std::runtime_error) when the archive cannot be listed.
boost::asio::awaitable<std::optional<std::string>> findEscapingEntry(std::filesystem::path archive,
                                                                     std::string_view format);

// Runs `unzip -o {archive} -d {dir}`, `tar xf {archive} -C {dir}` or `tar xzf {archive} -C {dir}`
// after the listing check. True when the tool exited with 0; false for an unknown format, an
// entry that would escape or a failed run (its reason in *why when given).
boost::asio::awaitable<bool> unpackArchive(std::filesystem::path archive,
                                           std::filesystem::path directory, std::string_view format,
                                           std::string* why = nullptr);

}  // namespace zephra
