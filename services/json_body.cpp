#include "services/json_body.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zephra::services {

namespace {

// A JSON value's compact text (QJsonDocument only writes objects and arrays whole).
QByteArray valueJson(const QJsonValue& value) {
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

}  // namespace

QByteArray orderedJson(const OrderedMembers& members) {
    QByteArray out = "{";
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) out += ',';
        first = false;
        out += valueJson(QJsonValue(name));
        out += ':';
        out += valueJson(value);
    }
    out += '}';
    return out;
}

}  // namespace zephra::services
