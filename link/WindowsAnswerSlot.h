// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "link/Protocol.h"

#include <cstddef>
#include <cstdint>

// On Windows, beside the channel's two pipes, a slot of memory the window and its board host
// share, with an event: the answer to the call on its way goes there instead of up the answers'
// pipe when the window waits for it right then and nothing else went up the pipe since the
// call came. Under Wine every pipe read the window has waiting is several trips to the
// wineserver when it completes (the data fetched, then the read's routine run); setting the
// event is one, and waking on it none more. Any other frame, and an answer the window no longer
// waits for, goes up the pipe as before, so the frames keep their order.
//
// `state` says who may touch the rest: the window sets Waiting just before it waits and takes
// it back to Idle after; the host takes Waiting to Writing, writes the frame, sets Answered
// and then the event. Only the window takes Answered back to Idle. The window trusts none of
// it: the frame is checked as any other, and a host that leaves the slot half written is ended
// as one that sent what is not a frame.
namespace windowsslot {

enum State : long { Idle = 0, Waiting = 1, Writing = 2, Answered = 3 };

// An Answer frame and room to spare.
constexpr std::size_t FrameRoom = 64;
static_assert(FrameRoom >= hostproto::LengthSize + 13, "an Answer frame fits");

struct AnswerSlot {
    volatile long state;
    volatile long size;
    std::uint8_t frame[FrameRoom];
};

} // namespace windowsslot
