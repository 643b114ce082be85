// Control socket lines: requests as the resident node reads them from any
// local process, and replies as the commands read them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/control.h"

namespace control = torv::control;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const control::Request r = control::parseRequest(line);
  using Kind = control::Request::Kind;
  if (r.kind != Kind::kUnknown && r.kind != Kind::kDown && (r.network.empty() || r.target.empty())) __builtin_trap();
  if (r.port && r.port_field.size() > 5) __builtin_trap();
  if (r.kind == Kind::kResolve && !r.via.empty()) __builtin_trap();
  auto value = control::parseReply(line);
  if (value.ok() && value->size() >= size) {
    if (size > 0) __builtin_trap();
  }
  return 0;
}
