#pragma once
// The servers a lab collects results with, started by a test on 127.0.0.1 at free ports and
// ended by it: Debian's prometheus-node-exporter with only its textfile collector, reading a
// folder of its own; Debian's prometheus scraping it every second into a temporary folder; and
// Debian's influxd (1.x) with a configuration of its own and its data in a temporary folder.
// Spoken to over plain HTTP/1.0.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Command.h"
#include "NetworkServers.h"
#include "TempFolder.h"
#include "TextFile.h"

namespace testsupport {

struct HttpAnswer {
    int status = 0;  // 0: no answer
    std::string body;
};

// One request to 127.0.0.1:port, the whole answer read until the server closes.
inline HttpAnswer Http(int port, const std::string& method, const std::string& target,
                       const std::string& body = "",
                       const std::string& type = "application/octet-stream") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    HttpAnswer answer;
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return answer;
    }
    std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (method == "POST") {
        request +=
            "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::write(fd, request.data() + sent, request.size() - sent);
        if (n <= 0) {
            ::close(fd);
            return answer;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string all;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        all.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto space = all.find(' ');
    const auto head = all.find("\r\n\r\n");
    if (space == std::string::npos || head == std::string::npos) {
        return answer;
    }
    answer.status = std::atoi(all.c_str() + space + 1);
    answer.body = all.substr(head + 4);
    return answer;
}

// Text as a URL's query value.
inline std::string UrlEncoded(const std::string& text) {
    std::string out;
    for (const unsigned char ch : text) {
        if (std::isalnum(ch) != 0 || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        }
    }
    return out;
}

// What Debian's promtool says of a metrics file, with its exit status.
inline CommandRun Promtool(const std::string& path) {
    return RunCommand("promtool check metrics < '" + path + "' 2>&1");
}

class NodeExporter {
  public:
    NodeExporter() : port_(FreePort()) {
        process_.Start({"prometheus-node-exporter", "--collector.disable-defaults",
                        "--collector.textfile", "--collector.textfile.directory=" + Textfiles(),
                        "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                       folder_.Path() + "/node-exporter.log", port_, false);
    }
    // The folder whose *.prom files it serves.
    const std::string& Textfiles() const { return folder_.Path(); }
    // What a scrape gets.
    HttpAnswer Scrape() const { return Http(port_, "GET", "/metrics"); }
    int Port() const { return port_; }

  private:
    TempFolder folder_{"morvik-node-exporter"};
    int port_;
    ServerProcess process_;
};

class Prometheus {
  public:
    explicit Prometheus(const NodeExporter& exporter) : port_(FreePort()) {
        const std::string data = folder_.Path();
        std::ofstream config(data + "/prometheus.yml");
        config << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
               << "scrape_configs:\n  - job_name: lab\n    static_configs:\n"
               << "      - targets: ['127.0.0.1:" << exporter.Port() << "']\n";
        config.close();
        process_.Start({"prometheus", "--config.file=" + data + "/prometheus.yml",
                        "--storage.tsdb.path=" + data + "/data",
                        "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                       data + "/prometheus.log", port_, false);
    }
    // An instant PromQL query, evaluated now; each element of the answer as "station value".
    std::vector<std::string> Query(const std::string& promql) const {
        const HttpAnswer answer = Http(port_, "GET", "/api/v1/query?query=" + UrlEncoded(promql));
        const TempFolder folder("morvik-promql");
        const std::string path = folder.Path() + "/answer.json";
        std::ofstream(path) << answer.body;
        return Lines(
            RunCommand("python3 -c 'import sys, json\n"
                       "for r in json.load(open(sys.argv[1]))[\"data\"][\"result\"]:\n"
                       "    print(r[\"metric\"].get(\"station\", \"\"), r[\"value\"][1])' " +
                       path + " 2>&1")
                .out);
    }

  private:
    TempFolder folder_{"morvik-prometheus"};
    int port_;
    ServerProcess process_;
};

class Influxd {
  public:
    Influxd() : port_(FreePort()), rpcPort_(FreePort()) {
        const std::string data = folder_.Path();
        std::ofstream config(data + "/influxdb.conf");
        config << "reporting-disabled = true\n"
               << "bind-address = \"127.0.0.1:" << rpcPort_ << "\"\n"
               << "[meta]\n  dir = \"" << data << "/meta\"\n"
               << "[data]\n  dir = \"" << data << "/data\"\n  wal-dir = \"" << data
               << "/wal\"\n  query-log-enabled = false\n"
               << "[monitor]\n  store-enabled = false\n"
               << "[http]\n  bind-address = \"127.0.0.1:" << port_ << "\"\n  log-enabled = false\n"
               << "[continuous_queries]\n  enabled = false\n";
        config.close();
        process_.Start({"influxd", "run", "-config", data + "/influxdb.conf"},
                       data + "/influxd.log", port_, false);
        if (Query("CREATE DATABASE lab", "POST").status != 200) {
            throw std::runtime_error("influxd made no database; see " + data + "/influxd.log");
        }
    }
    // Lines posted to /write into the database lab, their times in nanoseconds.
    HttpAnswer Write(const std::string& lines) const {
        return Http(port_, "POST", "/write?db=lab&precision=ns", lines, "text/plain");
    }
    // An InfluxQL statement on the database lab; the answer is JSON.
    HttpAnswer Query(const std::string& statement, const std::string& method = "GET") const {
        const std::string target = "/query?db=lab&epoch=ns&q=" + UrlEncoded(statement);
        return method == "POST" ? Http(port_, "POST", target, "", "text/plain")
                                : Http(port_, "GET", target);
    }

  private:
    TempFolder folder_{"morvik-influxd"};
    int port_;
    int rpcPort_;
    ServerProcess process_;
};

}  // namespace testsupport
