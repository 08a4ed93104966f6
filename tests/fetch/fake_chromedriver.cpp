// A stand-in for chromedriver that answers the WebDriver commands of a browser tier with a fixed page,
// and fails the final quit. It starts two long-lived helper processes the way a browser does: one in
// its process group, one in a session of its own. So a test can see that a failing quit still ends
// everything.
//   fake_chromedriver --port=N
// A file "fake-driver-mode" beside the program (the name it was started by) can name one fault:
//   silent-status       takes the readiness probe and never answers it
//   endless-script      every script, and the quit, never answer (a page whose script never yields)
//   endless-clicks      a thousand elements to click, and no click ever answers
//   endless-navigation  loading the page never answers
//   huge-source         the page source is larger than 64 MiB
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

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

std::string mode_beside(const std::string& program) {
    std::ifstream file(program.substr(0, program.rfind('/') + 1) + "fake-driver-mode");
    std::string mode;
    std::getline(file, mode);
    return mode;
}

// Holds a request open for longer than any test waits; the driver is killed first.
void never_answer() {
    std::this_thread::sleep_for(std::chrono::minutes(10));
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
    const std::string mode = mode_beside(argv[0]);
    httplib::Server server;
    std::string address;
    server.Get("/status", [&mode](const httplib::Request&, httplib::Response& response) {
        if (mode == "silent-status") {
            never_answer();
        }
        answer(response, R"({"ready":true,"message":"ready"})");
    });
    server.Post("/session", [](const httplib::Request&, httplib::Response& response) {
        start_helper(false);
        start_helper(true);
        answer(response, R"({"sessionId":"fake","capabilities":{}})");
    });
    server.Post("/session/fake/url",
                [&address, &mode](const httplib::Request& request, httplib::Response& response) {
                    if (mode == "endless-navigation") {
                        never_answer();
                    }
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
                [&mode](const httplib::Request& request, httplib::Response& response) {
                    const bool click = request.body.find("element-6066") != std::string::npos;
                    if (mode == "endless-script" || (mode == "endless-clicks" && click)) {
                        never_answer();
                    }
                    answer(response, "null");
                });
    server.Post("/session/fake/elements", [](const httplib::Request&, httplib::Response& response) {
        std::string elements = "[";
        for (int n = 0; n < 1000; ++n) {
            elements += (n == 0 ? "" : ",") + std::string(R"({"element-6066-11e4-a52e-4f735466cecf":"e)") +
                        std::to_string(n) + "\"}";
        }
        answer(response, elements + "]");
    });
    server.Get("/session/fake/source", [&mode](const httplib::Request&, httplib::Response& response) {
        const std::size_t text = mode == "huge-source" ? (std::size_t{65} << 20) : 300;
        answer(response, "\"<html><body><p>" + std::string(text, 'x') + "</p></body></html>\"");
    });
    server.Delete("/session/fake", [&mode](const httplib::Request&, httplib::Response& response) {
        if (mode == "endless-script") {
            never_answer();
        }
        answer(
            response,
            R"json({"error":"unknown error","message":"unknown error: the fake driver cannot quit\n  (more)"})json",
            500);
    });
    server.listen("127.0.0.1", port);
    return 0;
}
