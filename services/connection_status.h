// The client's view of its server: reachable or not, as the connection monitor last saw it.
#pragma once

#include <QString>

namespace zephra::services {

enum class ConnectionStatus { connected, disconnected };

inline QString connectionStatusText(ConnectionStatus status) {
    return status == ConnectionStatus::connected ? QStringLiteral("connected")
                                                 : QStringLiteral("disconnected");
}

}  // namespace zephra::services
