// How long a session to the server waits: to connect, and for each read of an answer. Every neon
// session of the server access carries them (the WebDAV client's and autodiscover's); without them
// neon waits two minutes for a server that keeps the connection open but sends nothing. A plain
// value: any thread may copy it.
#pragma once

namespace kx {

// neon counts whole seconds; a value below 1 leaves neon's own default.
struct KXSessionTimeouts {
    static constexpr int kDefaultConnectSeconds = 10;
    static constexpr int kDefaultReadSeconds = 30;
    int connectSeconds = kDefaultConnectSeconds;
    int readSeconds = kDefaultReadSeconds;
};

}  // namespace kx
