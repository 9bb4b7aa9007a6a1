// Waiting for asynchronous client calls inside QtTest functions while the event loop runs.
#pragma once

#include <QTest>
#include <optional>

#include "services/api_error.h"
#include "services/http_call.h"

namespace zephra::test {

// Runs `start(callback)` and spins the event loop until the callback ran (at most `ms`).
template <typename T, typename Start>
std::optional<T> awaitCall(Start start, int ms = 40000) {
    std::optional<T> result;
    start([&result](const T& value) { result = value; });
    (void)QTest::qWaitFor([&] { return result.has_value(); }, ms);
    return result;
}

// A plain HTTP exchange for checking the server's side of things.
services::HttpOutcome httpCall(const QByteArray& verb, const QString& url,
                               const QByteArray& body = {}, const QString& token = {});

}  // namespace zephra::test
