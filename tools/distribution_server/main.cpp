// varnel-server: the distribution server for the launcher. It serves one folder over HTTPS:
// files as they are, folders as JSON listings, nothing outside the folder.

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "common/files.h"
#include "tools/distribution_server/site.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* USAGE =
    "usage: varnel-server --root DIR --cert CERT.pem --key KEY.pem [--host ADDR] [--port N]\n"
    "\n"
    "Serves DIR to the launcher over HTTPS. Put data.json, options.txt, servers.dat, the\n"
    "installer and its .sig, and the folders mods/, resourcepacks/, shaderpacks/, config/ there.\n"
    "Defaults: --host 127.0.0.1 --port 8443.\n";

// Null until the port is bound, so the handler tests it before use.
httplib::SSLServer* running = nullptr;

void stop(int) {
    if (running != nullptr) {
        running->stop();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, cert, key, host = "127.0.0.1";
    int port = 8443;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns the word after the option and moves i onto it, so the loop's own ++i steps past
        // it: with --port at index 1 it returns argument 2 and the loop goes on at 3. Exit status
        // 2 marks a usage error, 1 a failure to start.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << USAGE << "varnel-server: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--root") {
            root = value();
        } else if (arg == "--cert") {
            cert = value();
        } else if (arg == "--key") {
            key = value();
        } else if (arg == "--host") {
            host = value();
        } else if (arg == "--port") {
            port = std::stoi(value());
        } else if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        } else {
            std::cerr << USAGE << "varnel-server: unknown argument " << arg << "\n";
            return 2;
        }
    }
    // Checked after the loop because options may come in any order. An option given an empty value
    // counts as missing.
    if (root.empty() || cert.empty() || key.empty()) {
        std::cerr << USAGE << "varnel-server: --root, --cert and --key are required\n";
        return 2;
    }
    const fs::path rootPath = fs::absolute(varnel::pathFromUtf8(root));
    if (!fs::is_directory(rootPath)) {
        std::cerr << "varnel-server: not a folder: " << root << "\n";
        return 1;
    }

    httplib::SSLServer server(cert.c_str(), key.c_str());
    // A bad certificate or key does not throw; it only leaves the server object invalid.
    if (!server.is_valid()) {
        std::cerr << "varnel-server: cannot load the certificate or key\n";
        return 1;
    }
    // Requests run on several threads at once. They share only rootPath, which stays unchanged and
    // outlives the blocking listen call below.
    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        const varnel::site::Answer answer = varnel::site::answer(rootPath, req.path);
        res.status = answer.status;
        if (!answer.file) {
            res.set_content(answer.body, answer.contentType);
            return;
        }
        const auto size = static_cast<size_t>(fs::file_size(*answer.file));
        // The provider runs after this handler has returned, so it must own the stream. A
        // shared_ptr keeps the closure copyable, as std::function requires.
        auto in = std::make_shared<std::ifstream>(*answer.file, std::ios::binary);
        res.set_content_provider(
            size, answer.contentType, [in](size_t offset, size_t length, httplib::DataSink& sink) {
                // Each call sends at most 64 KiB and the library asks again from the new offset: a
                // full 150000-byte file goes out as 65536, 65536 and 18928 bytes.
                char buffer[64 * 1024];
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                const auto got = in->gcount();
                // Nothing could be read, for instance because the file shrank after its size was
                // announced; false aborts the transfer.
                if (got <= 0) {
                    return false;
                }
                sink.write(buffer, static_cast<size_t>(got));
                return true;
            });
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::cout << req.remote_addr << " " << req.method << " " << req.path << " " << res.status
                  << std::endl;
    });

    // Binding apart from listening lets a port in use be reported before the "serving" line is
    // printed.
    if (!server.bind_to_port(host.c_str(), port)) {
        std::cerr << "varnel-server: cannot listen on " << host << ":" << port << "\n";
        return 1;
    }
    running = &server;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::cout << "varnel-server: serving " << varnel::pathToUtf8(rootPath) << " at https://" << host
              << ":" << port << "/" << std::endl;
    // Blocks until stop() is called on the server.
    server.listen_after_bind();
    return 0;
}
