#pragma once
// The status strip: four sunken panels of left-aligned text, side by side; the last one takes
// the width the others leave.

#include <QLabel>
#include <QWidget>
#include <array>

class StatusStrip : public QWidget {
    Q_OBJECT
  public:
    static constexpr int PanelCount = 4;

    // widths: of the first three panels; the fourth stretches.
    explicit StatusStrip(const std::array<int, PanelCount - 1>& widths, QWidget* parent = nullptr);

    QLabel* Panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    void SetPanelText(int index, const QString& text);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::array<int, PanelCount - 1> widths_;
    std::array<QLabel*, PanelCount> panels_{};
};
