#pragma once
// What the rendering needs of the terminal control, no more. Text is ASCII (hex digits,
// printable characters, CR and LF) as FormatBytes makes it, or Windows-1252 typed keys.

#include <cstdint>
#include <string_view>

namespace exchange {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb TxColour{255, 0, 0};
inline constexpr Rgb RxColour{0, 128, 0};

class Terminal {
  public:
    virtual ~Terminal() = default;
    // Attributes of the current selection: what text inserted next looks like.
    virtual void SetSelBold(bool bold) = 0;
    virtual void SetSelColour(Rgb colour) = 0;
    virtual int TextLength() const = 0;
    virtual void SetSelStart(int position) = 0;  // caret there, nothing selected
    virtual void SetSelText(std::string_view text) = 0;
    // Adds text as a new line at the end. Throws std::runtime_error("RichEdit line insertion
    // error") when the terminal can hold no more lines.
    virtual void AddLine(std::string_view text) = 0;
    virtual void Clear() = 0;
    virtual void Repaint() = 0;
};

}  // namespace exchange
