// What a web page says, for a link kept as a bookmark: its title, description and main text,
// read from the HTML with gumbo (never with patterns over the markup), and the one fetch that
// gets the page with size and time limits and, unless allowed, public addresses only.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zephra {

class HttpClient;

struct WebPage {
    // The address that gave the page (after redirects).
    std::string url;
    // The Content-Type's media type, lower-cased ("text/html").
    std::string mediaType;
    std::string title;
    std::string description;
    // The readable text: paragraphs separated by one empty line, white space collapsed.
    std::string text;
    // The body's size in bytes.
    std::uint64_t size = 0;
};

// Title (<title>, else og:title), description (meta description, else og:description) and the
// main text (<article>, else <main>, else <body>; scripts, styles, navigation, headers, footers,
// forms and asides left out). Text that is not UTF-8 is read as Latin-1.
WebPage pageFromHtml(std::string_view html);

struct WebPageLimits {
    std::uint64_t maxBytes = 5ull * 1024 * 1024;
    std::chrono::milliseconds timeout{20000};
    // Loopback and private addresses (checked on the resolved address) only when true.
    bool allowPrivateAddresses = false;
};

// Fetches url (http or https, redirects followed) and reads it: HTML through pageFromHtml, plain
// text as it is, anything else with only its address and type. Fails with HttpError for a refused
// address, a network failure, a time-out, a body over the limit or an answer of 400 and above
// ("The server answered HTTP {status}").
boost::asio::awaitable<WebPage> fetchWebPage(HttpClient& http, std::string url,
                                             WebPageLimits limits);

}  // namespace zephra
