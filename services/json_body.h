// JSON objects written with their members in the order given (QJsonObject sorts its keys), for
// request bodies and stored records whose member order is part of their form.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <utility>
#include <vector>

namespace zephra::services {

using OrderedMembers = std::vector<std::pair<QString, QJsonValue>>;

// Compact JSON text of an object with these members, in this order.
QByteArray orderedJson(const OrderedMembers& members);

}  // namespace zephra::services
