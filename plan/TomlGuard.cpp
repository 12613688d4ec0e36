#include "TomlGuard.h"

namespace plan {
namespace {

// Deeper than the parser's own limit of 256, where it has stopped already.
constexpr int kDeepest = 300;

constexpr const char* kOutside = "a character other than ASCII outside a string or comment";
constexpr const char* kAfterBackslash =
    "a character other than ASCII after a backslash in a string: write it as \\uXXXX";

bool Ascii(char c) {
    return (static_cast<unsigned char>(c) & 0x80) == 0;
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

bool BareKey(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

// Thrown at the first place refused; Stop ends the scan where the parser stops too.
struct Stop {};

class Scan {
  public:
    explicit Scan(std::string_view text) : text_(text) {
        if (At("\xEF\xBB\xBF")) {
            at_ = 3;  // a byte order mark, which the parser skips
        }
    }

    void Document() {
        while (More()) {
            SkipBlanks();
            if (!More()) {
                return;
            }
            if (Here() == '[') {
                Step();
                if (More() && Here() == '[') {
                    Step();
                }
                Key();
                if (!More() || Here() != ']') {
                    Garbage();
                }
                while (More() && Here() == ']') {
                    Step();
                }
            } else if (Here() != '\n' && Here() != '\r' && Here() != '#') {
                Key();
                if (!More() || Here() != '=') {
                    Garbage();
                }
                Step();
                Value(0);
            }
            EndOfLine();
        }
    }

  private:
    bool More() const { return at_ < text_.size(); }
    char Here() const { return text_[at_]; }
    bool At(std::string_view what) const { return text_.substr(at_, what.size()) == what; }

    void Step() {
        if (Here() == '\n') {
            ++line_;
            column_ = 1;
        } else if ((static_cast<unsigned char>(Here()) & 0xC0) != 0x80) {
            ++column_;  // a character's first byte
        }
        ++at_;
    }

    [[noreturn]] void Refuse(const char* reason) const { throw GuardFault{line_, column_, reason}; }

    void SkipBlanks() {
        while (More() && Blank(Here())) {
            Step();
        }
    }

    // Blanks, line ends and comments, as between the items of an array.
    void SkipSpace() {
        while (More()) {
            if (Blank(Here()) || Here() == '\n' || Here() == '\r') {
                Step();
            } else if (Here() == '#') {
                Comment();
            } else {
                return;
            }
        }
    }

    void Comment() {
        while (More() && Here() != '\n') {
            Step();
        }
    }

    // What the parser refuses: a character beyond ASCII on the rest of the line is refused here
    // first, since the parser may look at it on its way; then the scan ends with the parser.
    [[noreturn]] void Garbage() {
        while (More() && Here() != '\n') {
            if (!Ascii(Here())) {
                Refuse(kOutside);
            }
            Step();
        }
        throw Stop{};
    }

    void EndOfLine() {
        SkipBlanks();
        if (More() && Here() == '#') {
            Comment();
        }
        if (More() && Here() == '\r') {
            Step();
        }
        if (More() && Here() != '\n') {
            Garbage();
        }
        if (More()) {
            Step();
        }
    }

    // A dotted key up to what follows it ('=', ']'), which is left for the caller.
    void Key() {
        for (;;) {
            SkipBlanks();
            if (!More()) {
                return;
            }
            if (Here() == '"' || Here() == '\'') {
                String();
            } else if (BareKey(Here())) {
                while (More() && BareKey(Here())) {
                    Step();
                }
            } else {
                Garbage();
            }
            SkipBlanks();
            if (!More() || Here() != '.') {
                return;
            }
            Step();
        }
    }

    void Value(int depth) {
        if (depth > kDeepest) {
            throw Stop{};
        }
        SkipBlanks();
        if (!More()) {
            return;
        }
        if (Here() == '"' || Here() == '\'') {
            String();
        } else if (Here() == '[') {
            Array(depth);
        } else if (Here() == '{') {
            InlineTable(depth);
        } else {
            // A number, a boolean or a date: the parser reads it to its end.
            while (More() && !Blank(Here()) && Here() != ',' && Here() != ']' && Here() != '}' &&
                   Here() != '#' && Here() != '\n' && Here() != '\r') {
                if (!Ascii(Here())) {
                    Refuse(kOutside);
                }
                Step();
            }
        }
    }

    void Array(int depth) {
        Step();
        for (;;) {
            SkipSpace();
            if (More() && Here() == ']') {
                Step();
                return;
            }
            Value(depth + 1);
            SkipSpace();
            if (!More() || (Here() != ',' && Here() != ']')) {
                Garbage();
            }
            if (Here() == ',') {
                Step();
            }
        }
    }

    void InlineTable(int depth) {
        Step();
        for (;;) {
            SkipBlanks();
            if (More() && Here() == '}') {
                Step();
                return;
            }
            Key();
            if (!More() || Here() != '=') {
                Garbage();
            }
            Step();
            Value(depth + 1);
            SkipBlanks();
            if (!More() || (Here() != ',' && Here() != '}')) {
                Garbage();
            }
            if (Here() == ',') {
                Step();
            }
        }
    }

    // A string from its opening quote to its close; one that is not closed ends the scan, where
    // the parser refuses it.
    void String() {
        const char quote = Here();
        const std::string three(3, quote);
        const bool multiLine = At(three);
        for (int i = 0; i < (multiLine ? 3 : 1); ++i) {
            Step();
        }
        while (More()) {
            if (multiLine && At(three)) {
                for (int i = 0; i < 3; ++i) {
                    Step();
                }
                for (int extra = 0; extra < 2 && More() && Here() == quote; ++extra) {
                    Step();  // quotes just before the closing three belong to the string
                }
                return;
            }
            if (!multiLine && Here() == quote) {
                Step();
                return;
            }
            if (!multiLine && Here() == '\n') {
                throw Stop{};
            }
            if (Here() == '\\' && quote == '"') {
                Step();
                AfterBackslash(multiLine);
            } else {
                Step();
            }
        }
        throw Stop{};
    }

    // A backslash in a string with three quotes may end its line, and the parser then asks of
    // each character after it whether it is whitespace, up to the first that is not.
    void AfterBackslash(bool multiLine) {
        if (!More()) {
            return;
        }
        if (!multiLine || (Ascii(Here()) && !Blank(Here()) && Here() != '\n' && Here() != '\r')) {
            Step();  // the escaped character
            return;
        }
        while (More() && (Blank(Here()) || Here() == '\n' || Here() == '\r')) {
            Step();
        }
        if (More() && !Ascii(Here())) {
            Refuse(kAfterBackslash);
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 1;
};

}  // namespace

std::optional<GuardFault> TomlGuard(std::string_view text) {
    Scan scan(text);
    try {
        scan.Document();
    } catch (const GuardFault& fault) {
        return fault;
    } catch (const Stop&) {
    }
    return std::nullopt;
}

}  // namespace plan
