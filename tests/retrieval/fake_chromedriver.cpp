// A stand-in for chromedriver that answers the WebDriver commands of a browser tier with a fixed page,
// and fails the final quit. It starts two long-lived helper processes the way a browser does: one in
// its process group, one in a session of its own. So a test can see that a failing quit still ends
// everything.
//   fake_chromedriver --port=N
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include <httplib.h>

namespace {

void start_helper(bool own_session) {
    const pid_t child = fork();
    if (child == 0) {
        if (own_session) {
            setsid();
        }
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(127);
    }
}

void answer(httplib::Response& response, const std::string& value, int status = 200) {
    response.status = status;
    response.set_content("{\"value\":" + value + "}", "application/json");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strncmp(argv[1], "--port=", 7) != 0) {
        std::fprintf(stderr, "usage: fake_chromedriver --port=N\n");
        return 2;
    }
    const int port = std::stoi(argv[1] + 7);
    httplib::Server server;
    std::string address;
    server.Get("/status", [](const httplib::Request&, httplib::Response& response) {
        answer(response, R"({"ready":true,"message":"ready"})");
    });
    server.Post("/session", [](const httplib::Request&, httplib::Response& response) {
        start_helper(false);
        start_helper(true);
        answer(response, R"({"sessionId":"fake","capabilities":{}})");
    });
    server.Post("/session/fake/url",
                [&address](const httplib::Request& request, httplib::Response& response) {
                    const auto start = request.body.find("\"url\":\"") + 7;
                    address = request.body.substr(start, request.body.find('"', start) - start);
                    answer(response, "null");
                });
    server.Get("/session/fake/url", [&address](const httplib::Request&, httplib::Response& response) {
        answer(response, "\"" + address + "\"");
    });
    server.Post("/session/fake/timeouts",
                [](const httplib::Request&, httplib::Response& response) { answer(response, "null"); });
    server.Post("/session/fake/execute/sync",
                [](const httplib::Request&, httplib::Response& response) { answer(response, "null"); });
    server.Get("/session/fake/source", [](const httplib::Request&, httplib::Response& response) {
        answer(response, "\"<html><body><p>" + std::string(300, 'x') + "</p></body></html>\"");
    });
    server.Delete("/session/fake", [](const httplib::Request&, httplib::Response& response) {
        answer(
            response,
            R"json({"error":"unknown error","message":"unknown error: the fake driver cannot quit\n  (more)"})json",
            500);
    });
    server.listen("127.0.0.1", port);
    return 0;
}
