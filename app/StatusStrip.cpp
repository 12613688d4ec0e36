#include "StatusStrip.h"

#include <algorithm>

StatusStrip::StatusStrip(const std::array<int, PanelCount - 1>& widths, QWidget* parent)
    : QWidget(parent), widths_(widths) {
    for (QLabel*& panel : panels_) {
        panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        panel->setIndent(2);
    }
    setFocusPolicy(Qt::NoFocus);
}

void StatusStrip::SetPanelText(int index, const QString& text) {
    Panel(index)->setText(text);
}

void StatusStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    int left = 0;
    for (std::size_t i = 0; i < widths_.size(); ++i) {
        panels_[i]->setGeometry(left, 0, widths_[i], height());
        left += widths_[i];
    }
    panels_.back()->setGeometry(left, 0, std::max(0, width() - left), height());
}
