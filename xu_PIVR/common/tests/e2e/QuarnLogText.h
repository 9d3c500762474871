// The flash-store log of a run in the simulated server, as its messages.
#pragma once

#include <string>
#include <vector>

/// The log with its time stamps and line numbers taken out: "source: text".
inline std::vector<std::string> logMessages(const std::string& log) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        start = end + 1;
        size_t at = line.find("] : ");
        if (at != std::string::npos) {
            line = line.substr(at + 4);
            size_t colon = line.find(':');
            size_t text = line.find(": ", colon + 1);
            if (colon != std::string::npos && text != std::string::npos)
                line = line.substr(0, colon) + ": " + line.substr(text + 2);
        }
        out.push_back(line);
    }
    return out;
}
