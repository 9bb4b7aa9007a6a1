// Links in drafts: every ingested address written into its draft's "Source" section at once, and
// a link yt-dlp cannot take kept as a bookmark (the page's title, description and text in a "Web
// Page" section and a text file that is tagged like a transcript).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "ideas/idea_store.h"

namespace zephra {

class JobQueue;

// Adds "- {url}" to the idea's "## Source" section (made when missing) unless the draft already
// holds the address. Without a draft it does nothing. True when the draft changed.
bool addLinkSource(const ideas::IdeaStore& store, std::string_view idea, std::string_view url);

// Fetches the page (limits and the setting links.allow_private_addresses, default false),
// writes {media}/{idea}/pages/page.txt (numbered when taken) and the draft's "Web Page" section,
// and returns the download job's result: {"file", "bookmark": true, "url", "title", "message"}.
// Fails with the HttpError of the fetch.
boost::asio::awaitable<boost::json::object> keepAsBookmark(JobQueue& queue, std::string idea,
                                                           std::string url, std::string why);

// The setting links.allow_private_addresses: false when absent; another type than true/false
// throws ConfigTypeError.
bool allowPrivateLinkAddresses(const AppConfig& config);

// Why a page could not be fetched, as the end of a sentence ("it is on this machine or a private
// network, which links.allow_private_addresses does not allow").
std::string bookmarkFailureReason(const std::exception& e);

}  // namespace zephra
