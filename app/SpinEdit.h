#pragma once
// A number box with up and down buttons. Its value is its text read as a whole number (the
// minimum when the text is not one). The buttons and the Up and Down keys step it within the
// range; typing may take the text outside the range, and the box brings it back into the range
// only when it loses the focus. Only digits, the signs, the locale's decimal separator and
// control keys other than Enter can be typed; any other key is refused with a beep.
// Assistive technology reads and sets the value and steps it (SpinEditAccessible), and hears
// of each change.

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <functional>

class SpinEdit : public QAbstractSpinBox {
    Q_OBJECT
  public:
    SpinEdit(int minimum, int maximum, int increment, QWidget* parent = nullptr);

    int Value() const;
    void SetValue(int value);  // brought into the range

    // The line edit the text is typed into.
    QLineEdit* Editor() const { return lineEdit(); }

    int Minimum() const { return minimum_; }
    int Maximum() const { return maximum_; }
    int Increment() const { return increment_; }

    // The text as a whole number, as Value() reads it; false where Value() falls back on the
    // minimum.
    static bool ReadWholeNumber(const QString& text, int& value);

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& position) const override;
    void fixup(QString& input) const override;

    // Sounds a refused key; tests replace it to hear it.
    std::function<void()> beep;

  protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    bool MayBeTyped(const QKeyEvent& event) const;
    int Bound(long long value) const;

    int minimum_;
    int maximum_;
    int increment_;
};
