#pragma once
// The serial-port component: one device (COM1..COM4), its receive buffer and data triggers, a
// worker thread that reads the device, and the hand-off of its events to the host's GUI thread.
//
// Threads: every public member except the wake-up callback is called on the host's (GUI) thread.
// The worker reads the device, matches triggers, queues events and sends what waits in the
// transmit buffer; it calls the wake-up callback when events are pending, and the host then
// calls Dispatch() on its own thread. Only closing waits for the device, and at most 2 s.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ComErrors.h"
#include "PortStatus.h"
#include "line/Settings.h"

namespace port {

using line::Flow;
using line::pEven;
using line::pMark;
using line::pNone;
using line::pOdd;
using line::pSpace;
using line::Rs485Mode;
using line::TParity;
using LineControl = line::Control;

class PortOpening;
class PortTap;
struct TapOpening;

class TApdComPort {
  public:
    using TTriggerAvailEvent = std::function<void(TApdComPort& CP, std::uint16_t Count)>;
    using TTriggerDataEvent = std::function<void(TApdComPort& CP, std::uint16_t TriggerHandle)>;

    // Fixed settings of this program's port.
    static constexpr int OutSize = 4096;
    static constexpr int LogSize = 10000;
    static constexpr const char* LogName = "APD.LOG";  // what the hosts give SetLogPath
    static constexpr std::chrono::milliseconds LogWriteBound{2000};  // the end's wait for it

    static constexpr std::size_t ReceiveBufferSize = 8192;
    static constexpr std::size_t MaxArrival = 255;  // new bytes taken per avail event at most
    static constexpr std::size_t MaxTriggerLength = 21;
    static constexpr std::chrono::milliseconds HandlerHoldLimit{1000};
    static constexpr const char* WorkerName = "morvik-port";  // the worker thread, as ps shows it

    TApdComPort();
    // Closes an open port (writing the dispatch log the first time) and waits for the log as
    // WaitForLog does. Not from its own handler.
    ~TApdComPort();
    TApdComPort(const TApdComPort&) = delete;
    TApdComPort& operator=(const TApdComPort&) = delete;

    // Open property. SetOpen(true) opens the device path with the stored line settings;
    // throws EOpenComm (missing, in use, no room) or EOpenFailed (anything else, e.g. access
    // denied; the text names the device), leaving the port closed. SetOpen(false) closes an
    // open port and leaves a closed one alone; bytes still waiting to go out get the time they
    // need on the line, at most MaxSendingAtClose (2 s), and the rest is dropped. Armed triggers
    // survive a close and reopen.
    // The dispatch log covers the first open period of this object and is written to the
    // host's path (SetLogPath) at its first closing; later periods of the same object are not
    // logged. A device that vanishes while open (hang-up) is closed, and the port stays open:
    // what was received before is still delivered, writes fail with EDeviceGone, and when a
    // terminal appears under the same path again (an adapter plugged in again) it is reopened
    // with the same settings and exclusive use, its triggers still armed. The status callback
    // is told once when the device goes and once when it is back.
    // A network path (rfc2217://HOST:PORT, tcp://HOST:PORT) is opened within 3 s, looking up,
    // connecting and (RFC 2217) every setting answered included: refused, unanswered, unknown
    // host or in use is EOpenComm, a refused setting EOpenFailed, each naming host, port and
    // reason. A dropped connection is a vanished device, connected to again after a growing
    // pause with the settings sent again.
    bool Open() const;
    void SetOpen(bool open);
    // SetOpen(true) for a host that waits on its own terms (see PortOpening.h): a serial device
    // is open on return; a network port opens as the host steps the opening returned. Throws
    // what SetOpen(true) throws before it would wait. An open port gives an opening done.
    std::unique_ptr<PortOpening> StartOpening();

    // Line settings: stored only; they take effect at the next opening. Any whole rate from 50
    // to 12,000,000 is set; the opening fails (EOpenFailed) when the rate in force is more
    // than 2 % from it.
    std::uint16_t ComNumber() const;
    void SetComNumber(std::uint16_t number);
    std::int32_t Baud() const;
    void SetBaud(std::int32_t baud);
    TParity Parity() const;
    void SetParity(TParity parity);
    std::uint16_t DataBits() const;
    void SetDataBits(std::uint16_t bits);
    std::uint16_t StopBits() const;
    void SetStopBits(std::uint16_t bits);
    // Flow control, modem lines and RS-485 mode, stored like the others. A level asked for a
    // modem line, or an RS-485 mode, that the driver cannot set fails the opening with
    // EOpenFailed; without them the opening raises DTR and RTS where the driver has them.
    const LineControl& Control() const;
    void SetControl(const LineControl& control);
    // Open port: the next block written is preceded by a break of length on the line (held by
    // the worker, never by the caller); flushing meanwhile does not cancel it. Closing does.
    // Throws EBadHandle on a closed port.
    void BreakBeforeNextSend(std::chrono::milliseconds length);
    // The open period's settings as they are in force (the rate read back, the RS-485 mode
    // the kernel kept); the last period's when closed.
    const TapOpening& Opening() const;

    // The device the next openings use. Which device a COM number stands for is the host's
    // choice; with none given, an opening throws EOpenComm.
    void SetDevicePath(std::string path);

    // Drops what waits in the transmit buffer and what the driver has not sent yet.
    void FlushTransmit();
    // Drops unread bytes (the driver's too), their pending events, and all partial matches.
    void FlushReceive();

    // OutSize minus what is not on the wire yet (the transmit buffer and the driver's queue);
    // OutSize when nothing is pending or the port is closed.
    int TransmitRoom() const;
    // Puts every byte into the output (what the driver takes at once goes straight to it, the
    // rest into the transmit buffer, which the worker empties as the device takes it) and
    // returns without waiting for the wire. Throws EOutputTooSmall when longer than
    // TransmitRoom (nothing is sent), EDeviceGone when the device vanished, and EPutBlock when
    // the write fails, or once for an earlier block: bytes the device took none of for
    // TransmitTimeout are dropped, never sent later, and the next write reports it instead of
    // sending. An empty string writes nothing.
    void TransmitString(std::string_view bytes);
    void TransmitChar(char ch);

    // Next unread received byte. Inside an OnTriggerAvail handler the bytes read leave the
    // buffer when the handler returns. Throws EBufferEmpty when nothing is unread.
    char ReadChar();

    // Arms a trigger on data (at most 21 bytes); returns its handle, 2..41, lowest free first.
    // ignoreCase compares both sides after Windows-1252 upper-casing.
    std::uint16_t ArmDataTrigger(std::string_view data, bool ignoreCase);
    void DisarmTrigger(std::uint16_t handle);  // unknown handle or closed port: ignored

    TTriggerAvailEvent OnTriggerAvail;
    TTriggerDataEvent OnTriggerData;

    // Host hand-off. The callback is called from the worker thread (when events were queued,
    // and when a running handler's hold expires) or from Dispatch (when it left events for a
    // later call). It must only arrange for Dispatch() to run on the host thread (a queued
    // invocation) and must not call into the component. Calls are coalesced: after one, the
    // next comes only once Dispatch() has run.
    void SetWakeup(std::function<void()> wakeup);
    // Delivers the events pending at the call, one at a time, and wakes the host again for
    // any that came meanwhile; exceptions thrown by handlers are discarded. A nested call
    // while a handler runs delivers nothing until that handler has run for HandlerHoldLimit.
    // Harmless when nothing is pending or the port is closed.
    void Dispatch();

    // Every block that crosses the port from now on goes to tap as well (see PortTap.h), and
    // at once the open period's settings when the port is open; null removes the tap. The
    // component keeps the tap alive while it may still call it.
    void SetTap(std::shared_ptr<PortTap> tap);
    // After each TransmitString the worker reads whatever comes at once, without its usual
    // pacing, until the block's time on the line plus replyWindow has passed, so that the time
    // of a reply is the time it came. Zero (the default) keeps reading paced.
    void SetReplyWindow(std::chrono::milliseconds replyWindow);

    // The host hears what happens to the device through status (see PortStatus.h): from the
    // worker thread, with none of the port's locks held, after the tap heard of every block
    // that crossed before it and before any that crosses after; from the host thread inside
    // SetOpen for a problem of the opening or the closing; from the dispatch log's writer for
    // a log not written. It must be quick and must not call into the component. Replacing it waits
    // for a call in progress; null tells nobody.
    void SetStatus(StatusCallback status);
    // Where the dispatch log is written (replacing the file); empty, the default, writes none.
    // The closing hands the log to a thread of its own and returns without waiting for the
    // disk.
    void SetLogPath(std::string path);
    // Waits for the dispatch log's file, at most LogWriteBound; true when no write is left
    // under way, else the status callback is told so. A host that ends without destroying the
    // component (re-raising a signal) calls it after the last closing.
    bool WaitForLog();

    // How long waiting output may go without the device taking a byte; default 20000 ms.
    void SetTransmitTimeout(std::chrono::milliseconds timeout);

  private:
    class Impl;
    friend class PortOpening;

    std::string devicePath_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace port
