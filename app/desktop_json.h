// Server records (Boost.JSON) as Qt variants for the screens.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <boost/json.hpp>

namespace zephra::desktop {

inline QVariant toVariant(const boost::json::value& value) {
    const std::string text = boost::json::serialize(boost::json::array{value});
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).array().first().toVariant();
}

}  // namespace zephra::desktop
