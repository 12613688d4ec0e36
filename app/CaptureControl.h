#pragma once
// The window's capture: one record::ThreadedCapture at a time on the port's tap and the exchange's
// requests, and the menu command's file dialog. Nothing here waits on the disk but Finish and
// the end of the window: the capture writes on its own thread.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "port/ApdComPort.h"
#include "record/Record.h"

class CaptureControl : public QObject {
    Q_OBJECT

  public:
    CaptureControl(port::TApdComPort& port, QObject* parent);
    // Ends a running capture and waits for its last write.
    ~CaptureControl() override;
    CaptureControl(const CaptureControl&) = delete;
    CaptureControl& operator=(const CaptureControl&) = delete;

    bool Running() const { return capture_ != nullptr; }
    // Starts capturing into path, ending a capture that runs. A path that the rule for every
    // record refuses (os::OpenRecordFile) is told as a failure, a moment later, and changes
    // nothing.
    void Start(const std::string& path);
    // Ends the capture; its thread writes the rest. Returns at once.
    void Stop();
    // Ends the capture and waits until everything taken is written (an ending program).
    void Finish();
    // Has what was taken written now (Stop of a run).
    void Flush();
    // The exchange's request is about to go to the port: its reply window opens.
    void RequestSending(std::uint16_t trigger);
    // The name the file dialog proposes: morvik-YYYYMMDD-HHMMSS.log in the current folder.
    static QString ProposedName();

    // The capture failed and has ended; the message is on standard error already.
    std::function<void(const QString& message)> onFailed;
    // Running() changed.
    std::function<void()> onChanged;

  private:
    void Failed(std::uint64_t capture, const QString& message);
    void Tell(const QString& message);

    port::TApdComPort& port_;
    std::unique_ptr<record::ThreadedCapture> capture_;
    std::uint64_t captureNumber_ = 0;  // of capture_, or of the last one
    // Their threads end by themselves.
    std::vector<std::unique_ptr<record::ThreadedCapture>> ended_;
};
