#include "console_recording.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "child_process.h"

namespace test_support {

namespace {

constexpr double bit_us = 1e6 / 115'200;

struct Edge {
    double at_us;
    char level; // '0', '1' or 'x'
};

std::vector<Edge> uart_tx_edges(const std::string &vcd_text)
{
    std::istringstream in(vcd_text);
    std::string id;
    std::vector<Edge> edges;
    double now = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("$var")) {
            // $var wire 1 ID NAME $end
            std::istringstream words(line);
            std::string var, wire, width, identifier, name;
            words >> var >> wire >> width >> identifier >> name;
            if (name == "uart_tx")
                id = identifier;
        } else if (line.starts_with("#")) {
            now = std::stod(line.substr(1));
        } else if (!id.empty() && line.size() == 1 + id.size() && line.substr(1) == id &&
                   (line[0] == '0' || line[0] == '1' || line[0] == 'x')) {
            edges.push_back({now, line[0]});
        }
    }
    if (id.empty())
        throw std::runtime_error("no uart_tx in the VCD");
    return edges;
}

char level_at(const std::vector<Edge> &edges, double t)
{
    const auto after = std::upper_bound(edges.begin(), edges.end(), t,
                                        [](double at, const Edge &e) { return at < e.at_us; });
    return after == edges.begin() ? '1' : std::prev(after)->level;
}

} // namespace

std::vector<TimedLine> decode_console_vcd(const std::string &vcd_text)
{
    const std::vector<Edge> edges = uart_tx_edges(vcd_text);
    std::vector<TimedLine> lines;
    std::string line;
    double search_from = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        if (edges[i].level != '0' || edges[i].at_us < search_from)
            continue;
        // A start bit: sample each data bit mid-bit, as a receiver does.
        const double start = edges[i].at_us;
        unsigned char byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (level_at(edges, start + bit_us * (1.5 + bit)) == '1')
                byte |= static_cast<unsigned char>(1u << bit);
        }
        if (level_at(edges, start + bit_us * 9.5) != '1')
            throw std::runtime_error("framing error in the VCD at " + std::to_string(start) + " us");
        search_from = start + bit_us * 9.5;
        line += static_cast<char>(byte);
        if (byte == '\n') {
            lines.push_back({line, start + bit_us * 10});
            line.clear();
        }
    }
    return lines;
}

std::vector<TimedLine> record_console(const std::string &emulator, const std::string &image,
                                      const std::vector<std::string> &args)
{
    char name[] = "/tmp/veskar-check-recording-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("no temporary file");
    close(fd);
    std::vector<std::string> all{"--fast", "--vcd", name};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(image);
    ChildProcess run(emulator, all, ChildProcess::Stdout::discarded);
    const int status = exit_status(run.wait(std::chrono::seconds(30)));
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(name);
    if (status != 0)
        throw std::runtime_error("the emulator ended with " + std::to_string(status) + ": " + run.err());
    return decode_console_vcd(text.str());
}

} // namespace test_support
