#include "TerminalScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

namespace {

constexpr int Slack = 2;  // pixels around the handle that a style may draw into

}  // namespace

TerminalScrollBar::TerminalScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

QRect TerminalScrollBar::handleRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void TerminalScrollBar::sliderChange(SliderChange change) {
    const QRect handle = handleRect();
    const bool empty = minimum() >= maximum();
    // An empty range may change more than the handle; a handle that moved or changed its length
    // changes only where it was and where it is. A full repaint also costs more than it seems:
    // the style fills the whole groove, and Qt's raster engine hands a fill that tall to its
    // thread pool, waking a dozen threads.
    const bool handleOnly = change != SliderOrientationChange && orientation() == Qt::Vertical &&
                            handle.width() == handle_.width() && empty == empty_;
    if (!handleOnly) {
        update();
    } else if (handle != handle_) {
        const int top = std::min(handle.top(), handle_.top()) - Slack;
        const int bottom = std::max(handle.bottom(), handle_.bottom()) + Slack;
        update(QRect(0, top, width(), bottom - top + 1));
    }
    handle_ = handle;
    empty_ = empty;
}
