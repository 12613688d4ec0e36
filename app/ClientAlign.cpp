/*
 * Lays out a widget's controls whenever the widget is resized or an alignment is set.
 * AlignControls goes through the entries twice, first stacking the top controls and summing their
 * heights, then giving the rest to the client control. Add alone moves nothing.
 */
#include "ClientAlign.h"

#include <QEvent>
#include <algorithm>

ClientAlign::ClientAlign(QWidget& client) : QObject(&client), client_(client) {
    client_.installEventFilter(this);
}

void ClientAlign::Add(QWidget* control) {
    entries_.push_back({control, TAlign::alNone});
}

void ClientAlign::SetAlign(QWidget* control, TAlign align) {
    for (Entry& entry : entries_) {
        if (entry.control == control) {
            entry.align = align;
        }
    }
    AlignControls();
}

ClientAlign::TAlign ClientAlign::Align(const QWidget* control) const {
    for (const Entry& entry : entries_) {
        if (entry.control == control) {
            return entry.align;
        }
    }
    return TAlign::alNone;
}

void ClientAlign::AlignControls() {
    const int width = client_.width();
    int top = 0;
    for (const Entry& entry : entries_) {
        // isHidden, not isVisible: the stack is also right before the window is first shown.
        if (entry.align == TAlign::alTop && !entry.control->isHidden()) {
            entry.control->setGeometry(0, top, width, entry.control->height());
            top += entry.control->height();
        }
    }
    // A pass of its own, since the client control may have been added before a top one. With a
    // height of 290 and tops of 123 and 19 it gets 148; a window shorter than the stack gives 0.
    for (const Entry& entry : entries_) {
        if (entry.align == TAlign::alClient && !entry.control->isHidden()) {
            entry.control->setGeometry(0, top, width, std::max(0, client_.height() - top));
        }
    }
}

bool ClientAlign::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &client_ && event->type() == QEvent::Resize) {
        AlignControls();
    }
    return QObject::eventFilter(watched, event);
}
