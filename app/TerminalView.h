#pragma once
// The terminal pane: an editable view of styled lines that stays fast with a million of them.

#include <QAbstractScrollArea>
#include <cstdint>
#include <functional>

#include "exchange/Terminal.h"

class TerminalView : public QAbstractScrollArea, public exchange::Terminal {
    Q_OBJECT
public:
    static constexpr int Capacity = 1'000'000;  // lines; AddLine beyond it fails

    explicit TerminalView(QWidget* parent = nullptr);
    ~TerminalView() override;

    // exchange::Terminal
    void SetSelBold(bool bold) override;
    void SetSelColour(exchange::Rgb colour) override;
    int TextLength() const override;
    void SetSelStart(int position) override;
    void SetSelText(std::string_view text) override;
    void AddLine(std::string_view text) override;
    void Clear() override;
    void Repaint() override;
    void SetFocus() override;

    // A character key typed into the view, as its Windows-1252 byte (Enter 13, Backspace 8).
    // Returns whether the view should go on and insert it (or do the Enter/Backspace edit).
    // Keys the code page cannot hold never reach it and are not inserted.
    std::function<bool(std::uint8_t)> onKeyPress;
};
