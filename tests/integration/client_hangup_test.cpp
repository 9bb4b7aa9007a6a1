// A client that hangs up while a file is being sent to it must cost only its own connection: the
// server goes on answering (sendfile to a closed socket raises SIGPIPE unless it is ignored).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "support/server_process.h"

using namespace zephra::test;

TEST(ClientHangUp, AClientLeavingMidFileDoesNotStopTheServer) {
    ServerProcess server;
    const auto big = server.appDir() / "MEDIA" / "Idea" / "big.bin";
    std::filesystem::create_directories(big.parent_path());
    std::ofstream(big, std::ios::binary) << std::string(32 * 1024 * 1024, 'b');
    const std::string request =
        "GET /media/Idea/big.bin HTTP/1.1\r\nHost: x\r\nAuthorization: "
        "Bearer " +
        server.token() + "\r\n\r\n";
    for (int i = 0; i < 10; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        char buf[4096];
        ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);  // the file has started
        linger reset{1, 0};                            // close with a reset, at once
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        const std::string ping = rawExchange(
            server.port(), "GET /api/ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(ping.rfind("HTTP/1.1 200", 0), 0u) << "round " << i << ": " << ping;
    }
}
