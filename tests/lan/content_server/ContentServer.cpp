// The song content server of the LAN tests: serves a folder over HTTP (with ranges, as the
// player seeks) on one address inside a test host. Prints "ready" once it listens.
//   ktv_lan_content_server DIR ADDRESS PORT
#include <httplib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: ktv_lan_content_server DIR ADDRESS PORT\n");
        return 2;
    }
    httplib::Server server;
    if (!server.set_mount_point("/", argv[1])) {
        std::fprintf(stderr, "not a folder: %s\n", argv[1]);
        return 1;
    }
    if (!server.bind_to_port(argv[2], std::atoi(argv[3]))) {
        std::fprintf(stderr, "cannot listen on %s:%s\n", argv[2], argv[3]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
