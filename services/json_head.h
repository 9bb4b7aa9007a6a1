// The first elements of a JSON array text, cut out without decoding the rest: a long listing can
// show its first screenful while the whole text is still being decoded.
#pragma once

#include <QByteArray>

namespace zephra::services {

// The text "[e1,...,eN]" of the first `count` elements of the top-level array in `json`, or an
// empty text when `json` is not an array text that holds more than `count` elements (the caller
// then has nothing to gain over decoding it whole). Only the bytes up to the N+1st element are
// read; the elements are cut at their commas, not checked: decode the result as usual.
QByteArray leadingArrayElements(const QByteArray& json, int count);

}  // namespace zephra::services
