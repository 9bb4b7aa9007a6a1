/*
 * Fetches a page under size and time limits and reduces it to a title, a description and readable
 * text. fetchWebPage turns error statuses into exceptions and chooses by media type; HTML goes to
 * pageFromHtml, which makes sure of UTF-8, parses once and then searches the same tree for each
 * part. Text is gathered by a recursive walk that appends to one string. The spacing helpers look
 * at the end of that string, so spaces and paragraph breaks come out right across node boundaries.
 */
#include "net/web_page.h"

#include <fmt/format.h>
#include <gumbo.h>

#include <memory>

#include "core/text.h"
#include "net/http_client.h"

namespace zephra {

namespace {

// Latin-1 bytes as UTF-8 (each byte is its own code point).
std::string latin1ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            // Two bytes suffice for 0x80 to 0xFF: 0xE9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 |
            // 0x29).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Collapses every run of white space (ASCII and the no-break space) into one space.
void appendCollapsed(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        // decodeAt moves i past the character, which is why the loop has no increment; start to i
        // are then its bytes, copied unchanged.
        const char32_t c = decodeAt(text, i);
        if (isWhiteSpace(c) || c == 0xA0) {
            // Testing the end of out, not the previous character, drops white space at the start
            // and after a paragraph break, and joins runs that span two text nodes.
            if (!out.empty() && out.back() != ' ' && out.back() != '\n') out += ' ';
        } else {
            out.append(text.substr(start, i - start));
        }
    }
}

// A skipped tag takes its whole subtree with it, so a <header> or <form> inside the chosen
// <article> is left out as well.
bool isSkipped(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_BUTTON:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_HEAD:
            return true;
        default:
            return false;
    }
}

// Tags that end the paragraph before and after themselves. <br> is among them, so it yields an
// empty line; unlisted tags such as <span> add no break.
bool isBlock(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_H1:
        case GUMBO_TAG_H2:
        case GUMBO_TAG_H3:
        case GUMBO_TAG_H4:
        case GUMBO_TAG_H5:
        case GUMBO_TAG_H6:
        case GUMBO_TAG_LI:
        case GUMBO_TAG_UL:
        case GUMBO_TAG_OL:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_BR:
            return true;
        default:
            return false;
    }
}

// Safe to call repeatedly: the "\n\n" test makes the ends of nested blocks, as in </p></div>, add
// a single break, and an empty string gets none, so text does not start with one.
void endParagraph(std::string& out) {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.empty()) return;
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) return;
    out += out.back() == '\n' ? "\n" : "\n\n";
}

void collectText(const GumboNode* node, std::string& out) {
    // White space nodes count too: in "<b>a</b> <i>b</i>" the node between the elements supplies
    // the space between the words.
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_CDATA ||
        node->type == GUMBO_NODE_WHITESPACE) {
        appendCollapsed(out, node->v.text.text);
        return;
    }
    // Comments end here. The test also guards the reads of v.element below, since v is a union and
    // that member is valid just for these node types.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboTag tag = node->v.element.tag;
    if (isSkipped(tag)) return;
    const bool block = isBlock(tag);
    if (block) endParagraph(out);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        collectText(static_cast<const GumboNode*>(children.data[i]), out);
    }
    if (block) endParagraph(out);
}

std::string textOf(const GumboNode* node) {
    std::string out;
    collectText(node, out);
    return std::string(trimText(out));
}

// Depth-first in document order, the node itself included: an outer match wins over one nested in
// it, and an earlier one over a later one.
const GumboNode* findFirst(const GumboNode* node, GumboTag tag) {
    if (node->type != GUMBO_NODE_ELEMENT) return nullptr;
    if (node->v.element.tag == tag) return node;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        if (const GumboNode* hit =
                findFirst(static_cast<const GumboNode*>(children.data[i]), tag)) {
            return hit;
        }
    }
    return nullptr;
}

// The node must be an element. A missing attribute and an empty one both come back as an empty
// string.
std::string attribute(const GumboNode* node, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, name);
    return a ? std::string(a->value) : std::string();
}

// The content of the first <meta> whose name or property is one of the keys, in key order.
std::string metaContent(const GumboNode* root, std::initializer_list<std::string_view> keys) {
    std::vector<const GumboNode*> metas;
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type != GUMBO_NODE_ELEMENT) continue;
        if (n->v.element.tag == GUMBO_TAG_META) metas.push_back(n);
        const GumboVector& children = n->v.element.children;
        // Pushed in reverse so that the stack pops children in document order, which keeps metas
        // in page order.
        for (unsigned i = children.length; i > 0; --i) {
            stack.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        }
    }
    // Keys form the outer loop, so rank beats position: a "description" late in the page wins over
    // an earlier "og:description". Keys must be lower case, as the names are lowered before
    // comparison.
    for (const std::string_view key : keys) {
        for (const GumboNode* meta : metas) {
            const std::string name = toLowerAscii(attribute(meta, "name"));
            const std::string property = toLowerAscii(attribute(meta, "property"));
            if (name == key || property == key) {
                std::string content;
                appendCollapsed(content, attribute(meta, "content"));
                // A matching tag with blank content does not end the search; later tags and keys
                // still get their turn.
                if (const auto t = trimText(content); !t.empty()) return std::string(t);
            }
        }
    }
    return {};
}

std::string collapsedLine(std::string_view text) {
    std::string out;
    appendCollapsed(out, text);
    return std::string(trimText(out));
}

// Must use the same options as the parse, because they carry the allocator functions that free the
// tree.
struct GumboDeleter {
    void operator()(GumboOutput* output) const {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

}  // namespace

WebPage pageFromHtml(std::string_view html) {
    // Declared before output so that it is destroyed after it: gumbo's nodes keep pointers into
    // this buffer. Validity is judged for the whole page, so one bad byte has all of it read as
    // Latin-1.
    const std::string utf8 = isValidUtf8(html) ? std::string(html) : latin1ToUtf8(html);
    std::unique_ptr<GumboOutput, GumboDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), utf8.size()));
    WebPage page;
    page.size = html.size();
    page.mediaType = "text/html";
    if (!output) return page;
    const GumboNode* root = output->root;
    if (const GumboNode* title = findFirst(root, GUMBO_TAG_TITLE)) {
        std::string raw;
        // Starting at the title itself keeps the <head> skip in collectText from applying.
        collectText(title, raw);
        page.title = collapsedLine(raw);
    }
    if (page.title.empty()) page.title = metaContent(root, {"og:title", "twitter:title"});
    page.description = metaContent(root, {"description", "og:description", "twitter:description"});
    // The choice goes by presence, not content: once an <article> exists, <main> and <body> are
    // not consulted, even if its text is empty.
    const GumboNode* main = findFirst(root, GUMBO_TAG_ARTICLE);
    if (!main) main = findFirst(root, GUMBO_TAG_MAIN);
    if (!main) main = findFirst(root, GUMBO_TAG_BODY);
    if (main) page.text = textOf(main);
    return page;
}

boost::asio::awaitable<WebPage> fetchWebPage(HttpClient& http, std::string url,
                                             WebPageLimits limits) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"Accept", "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.5"}};
    request.timeout = limits.timeout;
    // Connecting may not outlast the whole exchange: the default 20 s limit gives 10 s here, a 3 s
    // limit gives 3 s.
    request.connectTimeout =
        std::min<std::chrono::milliseconds>(limits.timeout, std::chrono::milliseconds(10000));
    request.stallTimeout = std::chrono::seconds(10);
    request.maxRedirects = 5;
    request.publicAddressesOnly = !limits.allowPrivateAddresses;
    request.maxBodyBytes = limits.maxBytes;
    // Copied before request is moved away; needed below if the reply carries no address.
    const std::string asked = request.url;
    HttpResponse reply = co_await http.send(std::move(request));
    if (reply.status >= 400) {
        throw HttpError(fmt::format("The server answered HTTP {}", reply.status),
                        HttpError::Kind::Status);
    }
    std::string type = toLowerAscii(reply.header("Content-Type"));
    // "Text/HTML; charset=utf-8" becomes "text/html"; without a semicolon find gives npos and
    // substr keeps everything.
    type = std::string(trimText(type.substr(0, type.find(';'))));
    WebPage page;
    // A reply without a Content-Type is read as HTML. Types matching neither branch leave the
    // title and text empty.
    if (type.empty() || type == "text/html" || type == "application/xhtml+xml") {
        page = pageFromHtml(reply.body);
    } else if (type.rfind("text/", 0) == 0) {
        // Trimmed at the ends but not collapsed, so plain text keeps its inner line breaks.
        page.text =
            std::string(trimText(isValidUtf8(reply.body) ? reply.body : latin1ToUtf8(reply.body)));
    }
    // Has to follow the branches, since pageFromHtml replaces the whole page and sets "text/html",
    // which would hide "application/xhtml+xml".
    page.mediaType = type.empty() ? "text/html" : type;
    page.size = reply.body.size();
    page.url = reply.url.empty() ? asked : reply.url;
    co_return page;
}

}  // namespace zephra
