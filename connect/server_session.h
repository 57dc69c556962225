#pragma once
// The HTTP sessions the server link runs on: each signalling client owns one (its own pool of at most 4
// connections to the server), and one shared session serves the one-off requests (status probes,
// riding requests sent alone).
//
// A session starts requests and can be invalidated: then every request it still runs ends with the
// cancelled error and new ones fail at once. Answers arrive on the main queue, exactly once per request.
//
// A request whose header names or values hold CR or LF is refused before it goes out (the answer is an
// error of code 0), so that a name a server handed us can never add headers of its own.

#include <chrono>
#include <functional>
#include <memory>

#include "platform/base/error.h"
#include "platform/net/http_client.h"

namespace kn {

using ServerReply = Result<net::HttpResponse>;
using ServerReplyHandler = std::move_only_function<void(ServerReply)>;

// One started request.
class ServerTask {
public:
    virtual ~ServerTask() = default;
    virtual void cancel() = 0;
    // True until its answer (or its cancellation) has been handed over.
    virtual bool isRunning() const = 0;
};

class ServerSession {
public:
    virtual ~ServerSession() = default;
    // Starts the request; `done` runs once on the main queue. Never returns null.
    virtual std::shared_ptr<ServerTask> start(net::HttpRequest request, ServerReplyHandler done) = 0;
    // Cancels every running request (each ends with the cancelled error) and refuses new ones.
    virtual void invalidateAndCancel() = 0;
};

// A new session for one signalling client: at most 4 connections to one host, 40-s request time-out
// unless the request sets a shorter one.
std::shared_ptr<ServerSession> makeServerSession();

// The process's shared session, made on first use.
ServerSession& sharedServerSession();

// For tests: replaces what makeServerSession() makes and what sharedServerSession() gives (empty
// functions restore the real ones). Call on the main thread while no client exists.
void setServerSessionFactory(std::function<std::shared_ptr<ServerSession>()> factory);
void setSharedServerSession(std::shared_ptr<ServerSession> session);

// True when no header name or value holds CR or LF.
bool headersAreSafe(const net::Headers& headers);

}  // namespace kn
