#pragma once
// The request box: one line of Windows-1252 text, every character one byte on the wire.
// Typed letters become upper case (Windows upper-casing); a character the code page cannot hold
// is neither typed nor pasted; at most MaxTyped characters can be typed, while text the program
// sets may be longer. Taking the focus other than by a mouse click selects the whole text.

#include <QLineEdit>
#include <string>
#include <string_view>

class ByteEdit : public QLineEdit {
    Q_OBJECT
  public:
    static constexpr int MaxTyped = 255;

    explicit ByteEdit(QWidget* parent = nullptr);

    std::string Bytes() const;
    // Program-set text: not limited in length, and shown as given until the user edits it.
    void SetBytes(std::string_view bytes);
    // Hides QLineEdit::setText, so that text set through this class is program text too.
    void setText(const QString& text);

  protected:
    void focusInEvent(QFocusEvent* event) override;

  private:
    class Rules;
    friend class Rules;

    int acceptedLength_ = 0;  // length of the text before the edit being checked
    bool settingByProgram_ = false;
};
