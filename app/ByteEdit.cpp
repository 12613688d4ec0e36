/*
 * Lets a line edit hold only text that maps to Windows-1252 bytes. A validator owned by the edit
 * either rewrites a user's change to upper case or refuses it whole. Text the program sets raises
 * a flag that switches the validator off, and a textChanged handler keeps the last length for the
 * check of the next edit.
 */
#include "ByteEdit.h"

#include <QFocusEvent>
#include <QValidator>

#include "codepage/Cp1252.h"
#include "codepage/Cp1252Text.h"

// The validator sees every change a user makes (typing, pasting, dropping, input methods)
// before it is accepted, and may rewrite it; program-set text passes untouched.
class ByteEdit::Rules : public QValidator {
  public:
    explicit Rules(ByteEdit& edit) : QValidator(&edit), edit_(edit) {}

    State validate(QString& input, int& /*position*/) const override {
        if (edit_.settingByProgram_) {
            return Acceptable;
        }
        const int length = static_cast<int>(input.size());
        // A program-set text of 300 characters can still be edited at 300 or shortened to 299, but
        // not grown to 301.
        if (length > MaxTyped && length > edit_.acceptedLength_) {
            return Invalid;
        }
        for (QChar& ch : input) {
            const auto byte = codepage::UnicodeToCp1252(ch.unicode());
            if (!byte || ch.isSurrogate()) {
                return Invalid;
            }
            ch = QChar(
                static_cast<char16_t>(codepage::Cp1252ToUnicode(codepage::Cp1252Upper(*byte))));
        }
        return Acceptable;
    }

  private:
    ByteEdit& edit_;
};

ByteEdit::ByteEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new Rules(*this));
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString& text) { acceptedLength_ = static_cast<int>(text.size()); });
}

std::string ByteEdit::Bytes() const {
    return codepage::FromQString(text());
}

void ByteEdit::SetBytes(std::string_view bytes) {
    setText(codepage::ToQString(bytes));
}

void ByteEdit::setText(const QString& text) {
    settingByProgram_ = true;
    QLineEdit::setText(text);
    settingByProgram_ = false;
}

void ByteEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // When a menu closes or the window becomes active again, the user's cursor and selection stay
    // as they were.
    if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
        reason != Qt::ActiveWindowFocusReason) {
        selectAll();
    }
}
