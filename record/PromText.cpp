/*
 * Appends pieces of the Prometheus text format to a string the caller owns. A sample is built in
 * order: AppendSeries writes the name, the open brace and the labels, the caller may add more with
 * AppendLabel, then closes the brace and adds the number.
 */
#include "PromText.h"

#include <charconv>
#include <cmath>

namespace record::prom {

void AppendHead(std::string_view name, std::string_view help, std::string_view type,
                std::string& out) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void AppendSeries(std::string_view name, std::string_view station,
                  std::span<const std::string_view> labels, std::span<const std::string> values,
                  std::string& out) {
    out += name;
    out += '{';
    AppendLabel("station", station, out);
    for (std::size_t i = 0; i < labels.size() && i < values.size(); ++i) {
        if (!values[i].empty()) {
            AppendLabel(labels[i], values[i], out);
        }
    }
}

void AppendLabel(std::string_view name, std::string_view value, std::string& out) {
    // The last character decides on the comma, so out must not be empty and the brace must already
    // be there.
    if (out.back() != '{') {
        out += ',';
    }
    out.append(name);
    out += "=\"";
    for (const char ch : value) {
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else if (ch == '\n') {
            out += "\\n";
        } else {
            out += ch;
        }
    }
    out += '"';
}

void AppendNumber(double value, std::string& out) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
    } else {
        // The longest shortest-form double, such as -1.7976931348623157e+308, has 24 characters,
        // so 32 are enough.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        out.append(text, end);
    }
}

}  // namespace record::prom
