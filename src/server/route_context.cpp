#include "server/route_context.h"

#include "server/zephra_server.h"

namespace zephra {

JobQueue& RouteContext::jobs() const {
    return *server.jobQueue();
}

SttService& RouteContext::stt() const {
    return *server.sttService();
}

UsersService& RouteContext::users() const {
    return *server.users();
}

}  // namespace zephra
