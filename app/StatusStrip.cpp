/*
 * Lays out child labels by hand instead of with a Qt layout: the constructor makes them, and each
 * resize places them from left to right. An accessibility factory, installed once, gives the strip
 * its role.
 */
#include "StatusStrip.h"

#include <QAccessibleWidget>
#include <algorithm>

namespace {

// Screen readers find the strip by its role (Orca reads it on a key of its own).
QAccessibleInterface* AsStatusBar(const QString& className, QObject* object) {
    // The name must match the class's own, since it also justifies the cast below.
    if (className == QLatin1String("StatusStrip")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    }
    return nullptr;
}

}  // namespace

StatusStrip::StatusStrip(const std::array<int, PanelCount - 1>& widths, QWidget* parent)
    : QWidget(parent), widths_(widths) {
    for (QLabel*& panel : panels_) {
        panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        panel->setIndent(2);
    }
    setFocusPolicy(Qt::NoFocus);
    // Each panel is read by its text.
    setAccessibleName(QStringLiteral("Status bar"));
    static const bool asStatusBar = [] {
        QAccessible::installFactory(AsStatusBar);
        return true;
    }();
    (void)asStatusBar;
}

void StatusStrip::SetPanelText(int index, const QString& text) {
    // Panel() uses at(), so an index outside 0 to 3 throws.
    Panel(index)->setText(text);
}

void StatusStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    int left = 0;
    // With widths of 100, 80 and 60 the panels start at 0, 100 and 180, and the last at 240; in a
    // narrower strip its width stops at zero.
    for (std::size_t i = 0; i < widths_.size(); ++i) {
        panels_[i]->setGeometry(left, 0, widths_[i], height());
        left += widths_[i];
    }
    panels_.back()->setGeometry(left, 0, std::max(0, width() - left), height());
}
