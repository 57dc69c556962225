// The peer's description and trickled lines reach a session as signalling text. The input is a role
// byte (even: this side is the viewer, odd: the host), then text fields split at 0xFF: the description,
// then any number of trickled texts. Whatever the peer sends, the session refuses or takes it without
// reading out of bounds, and the key version stays 0, 1 or 2.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "connect/engine/rtc_session.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kn::fuzz::Input in(data, size);
  int role = (in.byte() & 1) ? RTC_ROLE_HOST : RTC_ROLE_VIEWER;
  static const uint8_t device[64] = {1};
  rtc_callbacks cb{};
  // Any signature will do: the record is only checked by the peer.
  cb.sign = [](void*, const uint8_t*, size_t, uint8_t* out, size_t) -> size_t {
    std::memset(out, 0x30, 8);
    return 8;
  };
  rtc_session* s = rtc_session_create(role, "111111111", "222222222", device, "127.0.0.1", nullptr, 0, &cb);
  if (!s) return 0;
  char own[8192];
  rtc_session_local_description(s, own, sizeof own);
  std::string description(in.field());
  rtc_session_set_remote_description(s, description.c_str());
  while (!in.empty()) {
    std::string lines(in.field());
    rtc_session_add_remote_lines(s, lines.c_str());
  }
  int version = rtc_session_key_version(s);
  if (version < 0 || version > 2) kn::fuzz::fail("key version out of range");
  char taken[4096];
  if (rtc_session_take_lines(s, taken, sizeof taken) >= sizeof taken) kn::fuzz::fail("lines overran");
  rtc_session_destroy(s);
  return 0;
}
