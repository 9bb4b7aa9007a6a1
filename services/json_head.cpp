#include "services/json_head.h"

namespace zephra::services {

namespace {

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

QByteArray leadingArrayElements(const QByteArray& json, int count) {
    if (count <= 0) return {};
    qsizetype i = 0;
    const qsizetype n = json.size();
    while (i < n && isJsonSpace(json[i])) ++i;
    if (i >= n || json[i] != '[') return {};
    const qsizetype open = i++;
    int depth = 0;  // nesting inside the current element
    int seen = 0;   // elements ended by a top-level comma
    bool inString = false;
    for (; i < n; ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                if (depth == 0) return {};  // the array ended with `count` elements or fewer
                --depth;
                break;
            case ',':
                if (depth == 0 && ++seen == count) {
                    QByteArray head = json.mid(open, i - open);
                    head.append(']');
                    return head;
                }
                break;
            default:
                break;
        }
    }
    return {};
}

}  // namespace zephra::services
