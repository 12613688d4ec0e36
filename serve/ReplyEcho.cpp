/*
 * Splits what is read into the echo of the last reply and the line's own bytes. Expect comes
 * first, and Due once the time of the last byte is known; until then no deadline runs. Take counts
 * bytes while the reply goes out, then compares them with what remains of it, holding a partial
 * match until it is whole, differs or runs out of time. heard_ is the position reached in reply_,
 * by counting or by matching.
 */
#include "ReplyEcho.h"

#include <algorithm>

namespace serve {

void ReplyEcho::Expect(std::span<const std::uint8_t> reply) {
    reply_.assign(reply.begin(), reply.end());
    heard_ = 0;
    held_.clear();
    awaited_ = true;
    until_.reset();
}

void ReplyEcho::Due(Clock::time_point due) {
    if (awaited_) {
        until_ = due + quiet_;
    }
}

ReplyEcho::Heard ReplyEcho::Take(std::span<const std::uint8_t> bytes, Clock::time_point at,
                                 bool sending) {
    Heard heard;
    if (awaited_ && until_ && at > *until_) {
        heard.rest = Expire(at);  // the quiet passed first: what comes now is the line's
    }
    if (!awaited_) {
        heard.rest.insert(heard.rest.end(), bytes.begin(), bytes.end());
        return heard;
    }
    if (sending) {
        // All of it is heard while the reply goes out, whatever the line made of it.
        heard_ = std::min(reply_.size(), heard_ + bytes.size());
        heard.echo.assign(bytes.begin(), bytes.end());
        return heard;
    }
    // Matching resumes where the sending stage stopped: with 5 of 8 bytes heard, the next must
    // equal reply_[5]. With all 8 heard, same stays 0 and everything read goes to rest.
    std::size_t same = 0;
    while (same < bytes.size() && heard_ + same < reply_.size() &&
           bytes[same] == reply_[heard_ + same]) {
        ++same;
    }
    if (heard_ + same == reply_.size()) {
        heard.echo = std::move(held_);
        heard.echo.insert(heard.echo.end(), bytes.begin(), bytes.begin() + same);
        heard.rest.insert(heard.rest.end(), bytes.begin() + same, bytes.end());
        held_.clear();
        awaited_ = false;
    } else if (same < bytes.size()) {
        heard.rest = std::move(held_);  // no copy: what was held is the line's
        heard.rest.insert(heard.rest.end(), bytes.begin(), bytes.end());
        held_.clear();
        awaited_ = false;
    } else {
        held_.insert(held_.end(), bytes.begin(), bytes.end());
        heard_ += same;
        if (until_) {
            // Each matching piece moves the deadline on, so a slow copy is judged by its gaps and
            // not by its total time.
            until_ = std::max(*until_, at + quiet_);
        }
    }
    return heard;
}

std::optional<ReplyEcho::Clock::time_point> ReplyEcho::Until() const {
    return awaited_ && !held_.empty() ? until_ : std::nullopt;
}

std::vector<std::uint8_t> ReplyEcho::Expire(Clock::time_point now) {
    std::vector<std::uint8_t> held;
    if (awaited_ && until_ && now >= *until_) {
        awaited_ = false;
        held = std::move(held_);
        held_.clear();
    }
    return held;
}

}  // namespace serve
