#pragma once
// SignalMessage: the one record that travels between a viewer and a host outside a session (over the
// server link and the LAN link), with its nested records and their JSON form.
//
// JSON rules, the same for every record here:
// - Writing: a required field is always written; an optional field without a value is left out (null is
//   never written). Keys are written in a fixed order, which carries no meaning to a reader.
// - Reading: a required key that is missing, or any key (required or optional) whose value has another
//   JSON type than its field, makes the record unreadable, and with it every record that holds it. A
//   missing or null optional key leaves the field empty. Unknown keys are ignored.
// - Types: integers are JSON numbers that hold a whole value and fit a signed 64-bit integer (32-bit
//   where said); a number with a fraction is not an integer. Booleans are only true and false.
// - Four keys differ from their field names: accountToken "account_token", fromToken "from_token",
//   ByeStats::endReason "end_reason", ByeStats::relayKind "relay_kind".
//
// Encoding fails only for values no JSON text can carry (a scale that is not finite, a string that is
// not UTF-8, a summary that is not an object); the server link then leaves that message out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace kn {

// The password proof of a connect request (unattended access). Carried under "auth".
struct UnattendedAccess {
    struct Proof {
        std::string nonce;                  // "nonce", required
        std::string proof;                  // "proof", required
        std::optional<std::string> proof2;  // "proof2"
        std::optional<std::int64_t> bind;   // "bind"
        bool operator==(const Proof&) const = default;
    };
};

struct SignalData {
    struct Description {
        std::string type;  // "type", required: offer, answer, ...
        std::string sdp;   // "sdp", required
        bool operator==(const Description&) const = default;
    };
    struct Candidate {
        std::string candidate;                     // "candidate", required: the candidate line
        std::optional<std::string> sdpMid;         // "sdpMid"
        std::optional<std::int32_t> sdpMLineIndex; // "sdpMLineIndex", 32-bit
        bool operator==(const Candidate&) const = default;
    };
    struct View {
        std::int64_t w = 0;           // "w", required
        std::int64_t h = 0;           // "h", required
        bool retina = false;          // "retina", required
        std::optional<double> scale;  // "scale"
        bool operator==(const View&) const = default;
    };

    std::optional<Description> description;  // "description"
    std::optional<Candidate> candidate;      // "candidate"
    std::optional<View> view;                // "view"
    std::optional<bool> hostFirst;           // "hostFirst"
    std::optional<std::string> go;           // "go"
    std::optional<std::int64_t> farRelay;    // "farRelay"
    bool operator==(const SignalData&) const = default;
};

struct IceServerConfig {
    std::vector<std::string> urls;         // "urls", required
    std::optional<std::string> username;   // "username"
    std::optional<std::string> credential; // "credential"
    std::optional<bool> team;              // "team": never handed to the WebRTC library
    bool operator==(const IceServerConfig&) const = default;
};

// A file offer. Equality is field by field.
struct SendOffer {
    struct File {
        std::string n;       // "n", required: the file's name
        std::int64_t s = 0;  // "s", required: its size, never negative
        bool operator==(const File&) const = default;
    };
    std::vector<File> files;  // "files", required: at most the first 20 files
    std::int64_t count = 0;   // "count", required: the number of all files offered
    std::int64_t bytes = 0;   // "bytes", required: the size of all files offered

    // An offer of the given (name, size) entries: count all of them, sum their sizes (negative ones as 0;
    // a sum past the 64-bit range stays at the largest value), list the first 20 with cleaned names.
    static SendOffer make(const std::vector<std::pair<std::string, std::int64_t>>& entries);
    // A copy whose names are cleaned and whose negative sizes are 0; count and bytes are kept. Received
    // offers go through this before they are shown.
    SendOffer cleaned() const;
    // Drops control and direction-changing characters, then keeps the first 120 user-perceived characters.
    static std::string cleanName(std::string_view name);

    bool operator==(const SendOffer&) const = default;
};

// Connectivity findings at the end of a session.
struct ByeDiag {
    struct Ice {
        std::int64_t lh = 0, ls = 0, lr = 0, lp = 0, l6 = 0, lt = 0;
        std::int64_t rh = 0, rs = 0, rr = 0, rp = 0;
        std::int64_t pairs = 0, ok = 0, failed = 0, asked = 0, answered = 0;
        std::optional<std::string> sel;  // "sel": local type "-" remote type
        bool operator==(const Ice&) const = default;
    };
    struct Own {
        std::int64_t lh = 0, ls = 0, lr = 0, rh = 0, rs = 0, rr = 0;
        std::optional<std::string> path;
        bool operator==(const Own&) const = default;
    };

    std::int64_t v = 0;  // "v", required: the record's format version
    std::optional<std::string> net;
    std::optional<bool> vpn;
    std::optional<bool> v6;
    std::optional<bool> nat;
    std::optional<bool> udp;
    std::optional<std::string> map;
    std::optional<bool> keep;
    std::optional<std::int64_t> step;
    std::optional<bool> pmp;
    std::optional<bool> upnp;
    std::optional<std::string> chosen;
    std::optional<Ice> ice;
    std::optional<Own> own;
    bool operator==(const ByeDiag&) const = default;
};

struct SignalMessage {
    struct AccountRef {
        std::string id;                    // "id", required
        std::optional<std::string> name;   // "name"
        std::optional<std::string> email;  // "email"
        bool operator==(const AccountRef&) const = default;
    };
    struct Verified {
        std::string team;     // all three required
        std::string company;
        std::string domain;
        bool operator==(const Verified&) const = default;
    };
    struct ByeStats {
        std::optional<std::string> route;      // "route"
        std::optional<std::string> endReason;  // "end_reason"
        std::optional<std::string> own;        // "own"
        std::optional<std::string> relayKind;  // "relay_kind"
        // The session report's quality and traffic summaries, kept as the JSON objects they are.
        std::optional<Json> quality;           // "quality", an object
        std::optional<Json> data;              // "data", an object
        std::optional<ByeDiag> diag;           // "diag"
        bool operator==(const ByeStats&) const = default;
    };

    std::string t;  // "t", required: the message type
    std::optional<std::string> id;
    std::optional<std::string> token;
    std::optional<std::string> sid;
    std::optional<std::string> name;
    std::optional<std::string> ip;
    std::optional<std::string> reason;
    std::optional<SignalData> data;
    std::optional<std::vector<IceServerConfig>> ice;
    std::optional<std::string> feature;
    std::optional<std::string> resume;
    std::optional<bool> final;
    std::optional<std::string> mode;
    std::optional<UnattendedAccess::Proof> auth;
    std::optional<std::string> company;
    std::optional<std::string> avatar;  // Base64 of the picture
    std::optional<std::string> phone;
    std::optional<std::string> email;
    std::optional<std::string> website;
    std::optional<std::string> from;
    std::optional<std::string> fromToken;     // "from_token"
    std::optional<std::string> accountToken;  // "account_token"
    std::optional<AccountRef> account;
    std::optional<Verified> verified;
    std::optional<std::string> computer;
    std::optional<std::string> user;
    std::optional<std::string> access;
    std::optional<std::vector<std::string>> macs;
    std::optional<std::string> otp;
    std::optional<std::string> code;
    std::optional<SignalData::View> view;
    std::optional<ByeStats> stats;
    std::optional<bool> call;
    std::optional<std::string> picture;
    std::optional<bool> wakeAlert;
    std::optional<std::vector<std::string>> with;
    std::optional<bool> noOwnLink;
    std::optional<std::int64_t> screenWait;
    std::optional<std::string> note;
    std::optional<SendOffer> send;

    SignalMessage() = default;
    explicit SignalMessage(std::string type) : t(std::move(type)) {}

    // The JSON object of this message, or an error naming the field that no JSON text can carry.
    Result<Json> encode() const;
    // The message of a JSON object, or an error naming the first key that made it unreadable.
    static Result<SignalMessage> decode(const Json& object);

    bool operator==(const SignalMessage&) const = default;
};

// The same rules for the nested records on their own (used by the parts that carry them elsewhere).
Result<Json> encodeSignalData(const SignalData& data);
Result<SignalData> decodeSignalData(const Json& object);
Result<Json> encodeIceServerConfig(const IceServerConfig& server);
Result<IceServerConfig> decodeIceServerConfig(const Json& object);

}  // namespace kn
