#pragma once
// The terminal's vertical scroll bar. A stream moves the handle on every frame; repainting the
// whole bar each time costs more than painting the terminal, so a move, or a handle growing or
// shrinking with the range, repaints only the strip the handle leaves and the one it enters.

#include <QRect>
#include <QScrollBar>

class TerminalScrollBar : public QScrollBar {
  public:
    explicit TerminalScrollBar(QWidget* parent = nullptr);

  protected:
    void sliderChange(SliderChange change) override;

  private:
    QRect handleRect() const;

    QRect handle_;
    bool empty_ = true;
};
