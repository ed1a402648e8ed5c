// Handing an item to a running player: one queue message, then a synchronous
// "ZemOpenFiles" so that the player reads the queue while vx7 still holds it open.
#include <cstdlib>
#include <string_view>

#include "cecompat.h"
#include "product_contract_win.h"
#include "queue_message.h"
#include "routing.h"
#include "unique_handle.h"

namespace {

// How long a writer waits for the player to make room in a full queue. Several vx7
// processes may race for the three places; the player drains on each notification.
constexpr DWORD kQueueRoomWaitMs = 2000;

bool PlayerIsRunning() {
    return FindWindowW(nullptr, contract::win::kPlayerMainTitle) != nullptr ||
           FindWindowW(nullptr, contract::win::kPlayerAlternateTitle) != nullptr;
}

HWND FindUtilityWindow() { return FindWindowW(contract::win::kPlayerUtilityClass, nullptr); }

// Nothing to notify without the utility window.
void SendOpenFiles(HWND utility) {
    if (utility) SendMessageW(utility, RegisterWindowMessageW(contract::win::kOpenFilesMessage), 0, 0);
}

} // namespace

void NotifyPlayerWithoutItem() {
    if (HWND utility = FindUtilityWindow()) SendOpenFiles(utility);
    else LaunchPlayer(nullptr);
}

void HandOffToPlayer(const char *item) {
    if (!PlayerIsRunning()) {
        LaunchPlayer(item);
        return;
    }

    const std::string_view text(item);
    const size_t size = QueueMessageSize(text);
    cecompat::unique_cheap<uint8_t> message(static_cast<uint8_t *>(std::calloc(size, 1)));
    if (!message) {
        LaunchPlayer(item);
        return;
    }
    BuildQueueMessage(text, message.get());

    MSGQUEUEOPTIONS options = {};
    options.dwSize = sizeof(options);
    options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
    options.dwMaxMessages = kQueueMaxMessages;
    options.cbMaxMessage = kQueueMaxMessageBytes;
    options.bReadAccess = FALSE;
    cecompat::unique_msgqueue queue(CreateMsgQueue(contract::win::kOpenFilesQueue, &options));
    if (!queue) {
        // No way through the queue: the player's own start interface still takes the item.
        LaunchPlayer(item);
        return;
    }

    const bool queued = text.size() <= kQueueMaxItemBytes &&
                        WriteMsgQueue(queue.get(), message.get(), static_cast<DWORD>(size), kQueueRoomWaitMs, 0);
    // The writing end stays open until the synchronous notification returns, so the
    // message is there while the player handles it.
    SendOpenFiles(FindUtilityWindow());
    queue.reset();
    message.reset();
    // An item that did not fit, or found no room in time, is not dropped.
    if (!queued) LaunchPlayer(item);
}
