#pragma once
// Every box the program shows: the modal message box and the default error display, and the
// guard that runs a window handler and shows what escapes it.
//
// Tests see and dismiss every box through the observer: it is called with the real box inside
// the box's own modal loop, as soon as the box is showing (so port events and timers go on being
// handled while it is open, exactly as for a user). Read box.text(), box.windowTitle(),
// box.icon(); dismiss it with box.accept() (or click box.button(QMessageBox::Ok)), now or later.
// A box the observer leaves open stays open until something dismisses it. Example:
//
//     QStringList seen;
//     messages::SetBoxObserver([&](QMessageBox& box) {
//         seen << box.text();
//         box.accept();
//     });
//
// With no observer the box waits for the user.

#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>
#include <string_view>

namespace messages {

inline constexpr const char* kAppTitle = "Morvik";

// Modal, titled "Morvik", no icon, one OK button, centred on the screen.
void ShowMessage(const QString& text);
// Text as Windows-1252 bytes, as the exchange logic hands it over.
void ShowMessage(std::string_view bytes);

// The default error display: the text followed by a full stop, titled "Morvik", stop icon, OK.
void ShowError(const std::exception& error);

// Makes a box one of ours before it is shown: titled "Morvik", plain text, application modal,
// buttons without the theme's pictures, centred on the screen.
void Furnish(QMessageBox& box);

// Runs a handler; an exception that escapes it is shown by the default error display and the
// handler is abandoned. Returns false when it was.
bool Guarded(const std::function<void()>& handler);

using BoxObserver = std::function<void(QMessageBox& box)>;
// Replaces the observer (an empty one removes it); returns the one it replaced.
BoxObserver SetBoxObserver(BoxObserver observer);

}  // namespace messages
