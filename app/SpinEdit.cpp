/*
 * Keeps no number of its own: the line edit's text is the state, and Value() parses it anew at
 * each call. Keys pass a filter before the base class edits the text, while steps and SetValue
 * write a number brought into the range. Losing the focus is the one moment when typed text is
 * checked against the range. Each change of the text, from whatever source, reaches accessibility
 * clients through the textChanged connection.
 */
#include "SpinEdit.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

#include "SpinEditAccessible.h"

SpinEdit::SpinEdit(int minimum, int maximum, int increment, QWidget* parent)
    : QAbstractSpinBox(parent),
      beep([] { QApplication::beep(); }),
      minimum_(minimum),
      maximum_(maximum),
      increment_(increment) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setAccelerated(false);
    // Qt gives a spin box's line edit, known by its name, no text interface of its own; under
    // another name it has one, which SpinEditAccessible hands on.
    lineEdit()->setObjectName(QStringLiteral("SpinEditText"));
    // The factory list belongs to the whole program, so a static initializer adds the factory
    // once, however many boxes are made.
    static const bool installed = [] {
        QAccessible::installFactory(SpinEditAccessible::Factory);
        return true;
    }();
    (void)installed;
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (QAccessible::isActive()) {
            QAccessibleValueChangeEvent changed(this, Value());
            QAccessible::updateAccessibility(&changed);
        }
    });
    SetValue(minimum);
}

// Accepts one optional sign and then ASCII digits to the end, with no blanks or separators: "+7"
// gives 7, while "", "-" and "1.5" fail. On failure value is left untouched.
bool SpinEdit::ReadWholeNumber(const QString& text, int& value) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-'))) {
        negative = text[at] == QLatin1Char('-');
        ++at;
    }
    if (at == text.size()) {
        return false;
    }
    long long magnitude = 0;
    for (; at < text.size(); ++at) {
        const char16_t ch = text[at].unicode();
        if (ch < u'0' || ch > u'9') {
            return false;
        }
        magnitude = magnitude * 10 + (ch - u'0');
        // Stopping here keeps a long run of digits from overflowing. The one extra lets 2147483648
        // through, because with a minus sign it is the smallest int; without one, the test after
        // the loop refuses it.
        if (magnitude > static_cast<long long>(std::numeric_limits<int>::max()) + 1) {
            return false;
        }
    }
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int>::max()) {
        return false;
    }
    value = static_cast<int>(signedValue);
    return true;
}

int SpinEdit::Value() const {
    int value = 0;
    return ReadWholeNumber(text(), value) ? value : minimum_;
}

void SpinEdit::SetValue(int value) {
    lineEdit()->setText(QString::number(Bound(value)));
}

int SpinEdit::Bound(long long value) const {
    return static_cast<int>(std::clamp<long long>(value, minimum_, maximum_));
}

void SpinEdit::stepBy(int steps) {
    // Computed in long long, so a large step can't overflow before it is bounded. Typed text
    // outside the range counts as the start: with a range of 0 to 100 and an increment of 5, one
    // step up from 250 gives 255, then 100.
    SetValue(Bound(static_cast<long long>(Value()) + static_cast<long long>(steps) * increment_));
    selectAll();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
    // Stepping always lands in the range, wherever the text stands.
    return StepUpEnabled | StepDownEnabled;
}

QValidator::State SpinEdit::validate(QString& /*input*/, int& /*position*/) const {
    // What may be typed is decided key by key; any text may stand.
    return QValidator::Acceptable;
}

void SpinEdit::fixup(QString& /*input*/) const {}

bool SpinEdit::MayBeTyped(const QKeyEvent& event) const {
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        return false;
    }
    const QString typed = event.text();
    if (typed.isEmpty()) {
        return true;  // navigation and editing keys carry no character
    }
    const QChar ch = typed.front();
    // Backspace and Ctrl combinations can arrive as control characters, and refusing them would
    // disable editing.
    if (ch.unicode() < 32 || ch.unicode() == 127) {
        return true;
    }
    return (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('+') ||
           ch == QLatin1Char('-') || typed == locale().decimalPoint();
}

void SpinEdit::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // Handled here because the base class would otherwise step by ten.
            event->accept();  // a single-line edit has no pages
            return;
        default:
            break;
    }
    if (!MayBeTyped(*event)) {
        // Accepted although refused, so the key doesn't travel on to the parent; for Enter that
        // could press a dialog's default button.
        event->accept();
        if (beep) {
            beep();
        }
        return;
    }
    QAbstractSpinBox::keyPressEvent(event);
}

void SpinEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractSpinBox::focusOutEvent(event);
    const int value = Value();
    // Text that is no number reads as the minimum, which is in the range, so it is left as typed;
    // only a number outside is rewritten.
    if (Bound(value) != value) {
        SetValue(value);
    }
}

void SpinEdit::wheelEvent(QWheelEvent* event) {
    event->ignore();  // only the buttons and the arrow keys step
}
