#pragma once
// The main window's working fields shared by send, receive and display. All zero at creation.

#include <array>
#include <cstdint>

#include "ShortStr255.h"

namespace exchange {

struct ExchangeState {
    static constexpr int HistorySlots = 1001;
    static constexpr int HistoryCapacity = 1000;  // SaveHistory refuses at this count

    std::uint16_t TrigHandle = 0;  // 0: no trigger armed yet
    std::int32_t Responses = 0;
    std::int32_t Requests = 0;
    ShortStr255 RxStr;
    ShortStr255 RawBuf;
    bool StopSend = false;
    std::array<ShortStr255, HistorySlots> History{};
    std::array<bool, HistorySlots> HistIsTx{};
    std::int32_t HistCount = 0;
    ShortStr255 SendBuf;
};

}  // namespace exchange
