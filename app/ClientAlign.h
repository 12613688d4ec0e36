#pragma once
// Alignment of a window's client area: controls aligned to
// the top are stacked under each other across the whole width, in the order they were added,
// and the control aligned to the client takes what is left. A control that is hidden or has no
// alignment keeps its own geometry and takes no room. The stack follows every resize.

#include <QObject>
#include <QWidget>
#include <vector>

class ClientAlign : public QObject {
    Q_OBJECT
  public:
    enum class TAlign { alNone, alTop, alClient };

    explicit ClientAlign(QWidget& client);

    // Controls take part in the order they are added; each starts with no alignment.
    void Add(QWidget* control);
    void SetAlign(QWidget* control, TAlign align);
    TAlign Align(const QWidget* control) const;

    // Lays the controls out again; call it after showing or hiding one.
    void AlignControls();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Entry {
        QWidget* control;
        TAlign align;
    };

    QWidget& client_;
    std::vector<Entry> entries_;
};
