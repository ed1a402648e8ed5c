// Exit status of queue_peer.exe, shared with the tests that start it. Away from the small
// codes that Wine gives crashes (5 for an access violation, 3 for abort).
#ifndef VX7_TESTS_QUEUE_PEER_EXIT_H
#define VX7_TESTS_QUEUE_PEER_EXIT_H

namespace PeerExit {
constexpr int kOk = 0;
constexpr int kUsage = 20;            // bad arguments, or an event of the test missing
constexpr int kOpenFailed = 21;       // CreateMsgQueue failed
constexpr int kTimeout = 22;          // ERROR_TIMEOUT
constexpr int kPipeNotConnected = 23; // ERROR_PIPE_NOT_CONNECTED
constexpr int kInsufficientBuffer = 24;
constexpr int kOtherError = 25;
constexpr int kMismatch = 26; // a message read was not the one expected
} // namespace PeerExit

#endif // VX7_TESTS_QUEUE_PEER_EXIT_H
