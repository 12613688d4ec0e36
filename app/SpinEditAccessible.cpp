/*
 * Presents the box and its inner line edit to assistive technology as one object. Value and action
 * calls go to the SpinEdit and so follow its bounds, while text, caret and selection calls are
 * handed to the line edit's own accessible interface. No state is kept here: each call looks up
 * the widget, and where needed the editor's interface, again. Qt creates these objects through
 * Factory, which the SpinEdit constructor installs.
 */
#include "SpinEditAccessible.h"

#include <QLineEdit>

#include "SpinEdit.h"

SpinEditAccessible::SpinEditAccessible(SpinEdit* box)
    : QAccessibleWidget(box, QAccessible::SpinBox) {}

// Qt offers each installed factory a class name and an object; null means that this one doesn't
// serve it, and Qt goes on looking. The name is compared with the meta-object's, so renaming the
// class needs no change here, and the match is what justifies the static_cast.
QAccessibleInterface* SpinEditAccessible::Factory(const QString& className, QObject* object) {
    if (className == QLatin1String(SpinEdit::staticMetaObject.className()) && object != nullptr &&
        object->isWidgetType()) {
        return new SpinEditAccessible(static_cast<SpinEdit*>(object));
    }
    return nullptr;
}

SpinEdit* SpinEditAccessible::Box() const {
    return static_cast<SpinEdit*>(widget());
}

// The interface belongs to Qt's accessibility cache, so callers must not delete it. They use its
// text interfaces without a null test, which relies on the object name that the SpinEdit
// constructor gives the line edit.
QAccessibleInterface* SpinEditAccessible::Editor() const {
    return QAccessible::queryAccessibleInterface(Box()->Editor());
}

// Each interface is a separate base with its own address inside this object. The cast to the exact
// base must come before the conversion to void*, or the caller would use the wrong virtual table.
// Other kinds, actions among them, are left to the widget's class.
void* SpinEditAccessible::interface_cast(QAccessible::InterfaceType type) {
    switch (type) {
        case QAccessible::ValueInterface:
            return static_cast<QAccessibleValueInterface*>(this);
        case QAccessible::TextInterface:
            return static_cast<QAccessibleTextInterface*>(this);
        case QAccessible::EditableTextInterface:
            return static_cast<QAccessibleEditableTextInterface*>(this);
        default:
            return QAccessibleWidget::interface_cast(type);
    }
}

QString SpinEditAccessible::text(QAccessible::Text kind) const {
    if (kind == QAccessible::Value) {
        // The raw text, which can differ from currentValue(): an emptied box reads as empty here
        // while its number is the minimum.
        return Box()->text();
    }
    return QAccessibleWidget::text(kind);
}

// --- value -----------------------------------------------------------------------------------

QVariant SpinEditAccessible::currentValue() const {
    return Box()->Value();
}

// A value that can't be converted to int is dropped, as is any value for a disabled box. A number
// outside the range is not refused but lands on the nearest limit.
void SpinEditAccessible::setCurrentValue(const QVariant& value) {
    bool whole = false;
    const int number = value.toInt(&whole);
    if (whole && Box()->isEnabled()) {
        Box()->SetValue(number);
    }
}

QVariant SpinEditAccessible::maximumValue() const {
    return Box()->Maximum();
}

QVariant SpinEditAccessible::minimumValue() const {
    return Box()->Minimum();
}

QVariant SpinEditAccessible::minimumStepSize() const {
    return Box()->Increment();
}

// --- actions ---------------------------------------------------------------------------------

QStringList SpinEditAccessible::actionNames() const {
    // The widget's own actions stay in front; stepping is offered only while doAction would carry
    // it out.
    QStringList names = QAccessibleWidget::actionNames();
    if (Box()->isEnabled()) {
        names << increaseAction() << decreaseAction();
    }
    return names;
}

void SpinEditAccessible::doAction(const QString& actionName) {
    // This stops the widget's inherited actions too, not just the two steps.
    if (!Box()->isEnabled()) {
        return;
    }
    if (actionName == increaseAction()) {
        // Goes through stepBy, so the increment, the bounds and the selecting of the text are the
        // same as for a button press.
        Box()->stepBy(1);
    } else if (actionName == decreaseAction()) {
        Box()->stepBy(-1);
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QStringList SpinEditAccessible::keyBindingsForAction(const QString& actionName) const {
    // These are the keys that SpinEdit lets through to the base class, which turns them into
    // stepBy calls.
    if (actionName == increaseAction()) {
        return {QStringLiteral("Up")};
    }
    if (actionName == decreaseAction()) {
        return {QStringLiteral("Down")};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

// --- text, the line edit's --------------------------------------------------------------------

void SpinEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    // Offsets in this group count characters of the line edit's text, and need no conversion
    // because the box adds no text of its own.
    Editor()->textInterface()->selection(selectionIndex, startOffset, endOffset);
}
int SpinEditAccessible::selectionCount() const {
    return Editor()->textInterface()->selectionCount();
}
void SpinEditAccessible::addSelection(int startOffset, int endOffset) {
    Editor()->textInterface()->addSelection(startOffset, endOffset);
}
void SpinEditAccessible::removeSelection(int selectionIndex) {
    Editor()->textInterface()->removeSelection(selectionIndex);
}
void SpinEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    Editor()->textInterface()->setSelection(selectionIndex, startOffset, endOffset);
}
int SpinEditAccessible::cursorPosition() const {
    return Editor()->textInterface()->cursorPosition();
}
void SpinEditAccessible::setCursorPosition(int position) {
    Editor()->textInterface()->setCursorPosition(position);
}
// Shares its name with the overload that takes a kind of text; this one returns a stretch of the
// content between two offsets.
QString SpinEditAccessible::text(int startOffset, int endOffset) const {
    return Editor()->textInterface()->text(startOffset, endOffset);
}
QString SpinEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int* startOffset, int* endOffset) const {
    // The line edit fills in both offsets along with the text, so the pointers are passed through
    // unchanged.
    return Editor()->textInterface()->textBeforeOffset(offset, boundaryType, startOffset,
                                                       endOffset);
}
QString SpinEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    return Editor()->textInterface()->textAfterOffset(offset, boundaryType, startOffset, endOffset);
}
QString SpinEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                         int* startOffset, int* endOffset) const {
    return Editor()->textInterface()->textAtOffset(offset, boundaryType, startOffset, endOffset);
}
int SpinEditAccessible::characterCount() const {
    return Editor()->textInterface()->characterCount();
}
QRect SpinEditAccessible::characterRect(int offset) const {
    // Qt gives these rectangles in screen coordinates, so the editor's position inside the box
    // needs no correction.
    return Editor()->textInterface()->characterRect(offset);
}
int SpinEditAccessible::offsetAtPoint(const QPoint& point) const {
    return Editor()->textInterface()->offsetAtPoint(point);
}
void SpinEditAccessible::scrollToSubstring(int startIndex, int endIndex) {
    Editor()->textInterface()->scrollToSubstring(startIndex, endIndex);
}
QString SpinEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    return Editor()->textInterface()->attributes(offset, startOffset, endOffset);
}

// Edits made this way skip the key filter and the range. Letters can therefore be inserted, after
// which Value() gives the minimum, and a number outside the range stands until the focus is lost
// or a value is set.
void SpinEditAccessible::deleteText(int startOffset, int endOffset) {
    Editor()->editableTextInterface()->deleteText(startOffset, endOffset);
}
void SpinEditAccessible::insertText(int offset, const QString& text) {
    Editor()->editableTextInterface()->insertText(offset, text);
}
void SpinEditAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    Editor()->editableTextInterface()->replaceText(startOffset, endOffset, text);
}
